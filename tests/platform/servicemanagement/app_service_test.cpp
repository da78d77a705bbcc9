#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/servicemanagement/app_service.h"
#include "tests/platform/scoped_environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::foundation::Error;
using platform::servicemanagement::AppService;
using Status = AppService::Status;

// What desktop-file-validate says of a file, and whether it accepted it.
struct Validation {
    bool accepted = false;
    std::string output;
};

Validation validate(const fs::path& file) {
    std::string command = std::string(DESKTOP_FILE_VALIDATE) + " '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    Validation validation;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        validation.output += buffer;
    }
    int status = ::pclose(pipe);
    validation.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return validation;
}

class LoginItem : public ::testing::Test {
protected:
    LoginItem() {
        environment.set("XDG_CONFIG_HOME", (root / "config").string());
        files::atomicWrite(program, "#!/bin/sh\n", 0700);
    }
    ~LoginItem() override { fs::remove_all(root); }

    fs::path autostart() const { return root / "config" / "autostart"; }

    // Expects the call to fail with the framework's error for that errno value.
    template <typename Call>
    static void expectFailure(Call call, int code) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), AppService::errorDomain);
            EXPECT_EQ(error.code(), code);
            EXPECT_NE(std::string(error.what()).find(std::strerror(code)), std::string::npos) << error.what();
        }
    }

    fs::path root = files::makeTemporaryDirectory("login-item");
    fs::path program = root / "bin" / "OrmvaleDrive";
    ScopedEnvironment environment;

private:
    bool made_ = fs::create_directories(root / "bin");
};

TEST_F(LoginItem, RegisteringWritesAValidAutostartEntryAndUnregisteringRemovesIt) {
    AppService service("com.ormvale.drive", "Ormvale Drive", program);
    ASSERT_EQ(service.entryFile(), autostart() / "com.ormvale.drive.desktop");
    EXPECT_EQ(service.status(), Status::notRegistered);

    service.registerService();
    EXPECT_EQ(service.status(), Status::enabled);
    auto validation = validate(*service.entryFile());
    EXPECT_TRUE(validation.accepted) << validation.output;
    EXPECT_EQ(validation.output, "");
    EXPECT_EQ(files::readFile(*service.entryFile()), "[Desktop Entry]\n"
                                                     "Type=Application\n"
                                                     "Name=Ormvale Drive\n"
                                                     "Exec=" +
                                                         program.string() +
                                                         "\n"
                                                         "Terminal=false\n");
    struct stat info {};
    ASSERT_EQ(::stat(service.entryFile()->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    service.registerService();
    EXPECT_EQ(service.status(), Status::enabled);

    service.unregisterService();
    EXPECT_EQ(service.status(), Status::notRegistered);
    EXPECT_FALSE(fs::exists(*service.entryFile()));
    expectFailure([&] { service.unregisterService(); }, ESRCH);
}

TEST_F(LoginItem, AnEntryTheUserHidOrSwitchedOffCountsAsNotRegisteredUntilRegisteredAgain) {
    AppService service("com.ormvale.drive", "Ormvale Drive", program);
    service.registerService();
    const std::pair<const char*, Status> cases[] = {
        {"Hidden=true\n", Status::notRegistered},
        {"Hidden = true\n", Status::notRegistered},
        {"Hidden=false\n", Status::enabled},
        {"Hidden=True\n", Status::enabled}, // booleans are lower case; anything else is not true
        {"X-GNOME-Autostart-enabled=false\n", Status::notRegistered},
        {"X-GNOME-Autostart-enabled = false\n", Status::notRegistered},
        {"X-GNOME-Autostart-enabled=true\n", Status::enabled},
        {"X-MATE-Autostart-enabled=false\n", Status::notRegistered},
        {"X-MATE-Autostart-enabled=true\n", Status::enabled},
        {"X-GNOME-Autostart-enabled=true\nHidden=true\n", Status::notRegistered},
        {"", Status::enabled},
    };
    auto entry = files::readFile(*service.entryFile());
    for (const auto& [line, status] : cases) {
        SCOPED_TRACE(line);
        files::atomicWrite(*service.entryFile(), entry + line);
        EXPECT_EQ(service.status(), status);
    }
    files::atomicWrite(*service.entryFile(), entry + "Hidden=true\nX-GNOME-Autostart-enabled=false\n");
    service.registerService();
    EXPECT_EQ(service.status(), Status::enabled);
    EXPECT_EQ(files::readFile(*service.entryFile()), entry);
}

TEST_F(LoginItem, ProgramsAndFoldersThatCannotServeAreNotFound) {
    AppService missing("com.ormvale.drive", "Ormvale Drive", root / "bin" / "gone");
    EXPECT_EQ(missing.status(), Status::notFound);
    expectFailure([&] { missing.registerService(); }, ENOENT);
    EXPECT_FALSE(fs::exists(autostart()));

    files::atomicWrite(root / "bin" / "plain", "data", 0600);
    EXPECT_EQ(AppService("com.ormvale.drive", "x", root / "bin" / "plain").status(), Status::notFound);
    EXPECT_EQ(AppService("a/b", "x", program).status(), Status::notFound);
    EXPECT_EQ(AppService("..", "x", program).status(), Status::notFound);

    environment.unset("XDG_CONFIG_HOME");
    environment.unset("HOME");
    AppService unplaced("com.ormvale.drive", "Ormvale Drive", program);
    EXPECT_EQ(unplaced.status(), Status::notFound);
    expectFailure([&] { unplaced.registerService(); }, ENOENT);
}

TEST_F(LoginItem, AnAutostartFolderThatCannotBeMadeFailsWithItsErrno) {
    fs::create_directories(autostart().parent_path());
    files::atomicWrite(autostart(), "not a folder");
    AppService service("com.ormvale.drive", "Ormvale Drive", program);
    try {
        service.registerService();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), AppService::errorDomain);
        EXPECT_TRUE(error.code() == EEXIST || error.code() == ENOTDIR) << error.what();
    }
}

TEST_F(LoginItem, AProgramPathWithReservedCharactersStaysOneValidWord) {
    fs::path odd = root / "My Apps $1" / "Ormvale \"Drive\"";
    fs::create_directories(odd.parent_path());
    files::atomicWrite(odd, "#!/bin/sh\n", 0700);
    AppService service("com.ormvale.drive", "Ormvale Drive", odd);
    service.registerService();
    EXPECT_EQ(service.status(), Status::enabled);
    auto validation = validate(*service.entryFile());
    EXPECT_TRUE(validation.accepted) << validation.output;
    EXPECT_NE(files::readFile(*service.entryFile()).find("Exec=\"" + (root / "My Apps \\\\$1").string()),
              std::string::npos);
}

TEST_F(LoginItem, TheMainAppServiceIsThisProgram) {
    auto service = AppService::mainAppService();
    auto self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(service.entryFile(), autostart() / (self.filename().string() + ".desktop"));
    EXPECT_EQ(service.status(), Status::notRegistered);
}

} // namespace

#include "platform/fileprovider/context_menus.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/foundation/files.h"
#include "test_environment.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fileprovider_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::fileprovider::ActionDeclaration;
using platform::fileprovider::ActionIdentifier;
namespace context_menus = platform::fileprovider::context_menus;
using ::testing::HasSubstr;
using ::testing::Not;

class ContextMenus : public ::testing::Test {
protected:
    fs::path data() const { return environment.folder() / "data"; }
    fs::path dolphin() const { return data() / "kio" / "servicemenus" / "ormvale-drive.desktop"; }
    fs::path nautilus(const std::string& title) const { return data() / "nautilus" / "scripts" / title; }
    fs::path nemo(int number) const {
        return data() / "nemo" / "actions" / ("ormvale-drive-" + std::to_string(number) + ".nemo_action");
    }

    // A stand-in for the action command that writes its arguments, one a line, beside itself.
    fs::path recordingProgram() {
        fs::path folder = environment.folder() / "bin dir's";
        files::createDirectories(folder);
        fs::path program = folder / "fileprovider-action";
        files::atomicWrite(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n",
                           0700);
        return program;
    }

    TemporaryEnvironment environment;
    std::vector<ActionDeclaration> actions{{ActionIdentifier{"example.open"}, "Open in browser"},
                                           {ActionIdentifier{"example.keep"}, "Keep on this device"}};
};

TEST_F(ContextMenus, EachFileManagerRunsTheActionCommandWithTheSelection) {
    fs::path program = recordingProgram();
    context_menus::write(actions, program);

    std::string service = files::readFile(dolphin());
    EXPECT_THAT(service, HasSubstr("MimeType=all/all;\n"));
    EXPECT_THAT(service, HasSubstr("Actions=action1;action2;\n"));
    EXPECT_THAT(service, HasSubstr("[Desktop Action action2]\nName=Keep on this device\nExec=\"" +
                                   program.string() + "\" \"example.keep\" %F\n"));
    EXPECT_EQ(modeOf(dolphin()), 0700u);
    std::string nemoAction = files::readFile(nemo(1));
    EXPECT_THAT(nemoAction, HasSubstr("Name=Open in browser\n"));
    EXPECT_THAT(nemoAction, HasSubstr("Exec='" + environment.folder().string() +
                                      "/bin dir'\\''s/fileprovider-action' 'example.open' %F\n"));
    // Shown only where the command's check finds every selected item in a drive; in the key file's list
    // the backslash of the quoting is doubled.
    EXPECT_THAT(nemoAction, HasSubstr("Conditions=exec '" + environment.folder().string() +
                                      "/bin dir'\\\\''s/fileprovider-action' --check %F;\n"));
    EXPECT_TRUE(fs::exists(nemo(2)));

    // The Nautilus script runs for real, with names a shell would otherwise split or expand.
    fs::path script = nautilus("Keep on this device");
    EXPECT_EQ(modeOf(script), 0700u);
    std::string spaced = "a $name.txt", dashed = "-n";
    char* argv[] = {const_cast<char*>(script.c_str()), spaced.data(), dashed.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(files::readFile(program.parent_path() / "arguments"), "example.keep\na $name.txt\n-n\n");
}

TEST_F(ContextMenus, EachStartReplacesWhatTheLastOneWroteButNeverTheUsersFiles) {
    fs::path program = recordingProgram();
    context_menus::write({{ActionIdentifier{"example.keep"}, "Auf diesem Gerät behalten"}}, program);
    ASSERT_TRUE(fs::exists(nautilus("Auf diesem Gerät behalten")));
    files::atomicWrite(nautilus("Open in browser"), "#!/bin/sh\necho the user's own\n", 0700);
    files::atomicWrite(nautilus("Something else"), "#!/bin/sh\n", 0700);

    context_menus::write(actions, program);

    EXPECT_FALSE(fs::exists(nautilus("Auf diesem Gerät behalten")));
    EXPECT_TRUE(fs::exists(nautilus("Keep on this device")));
    EXPECT_EQ(files::readFile(nautilus("Open in browser")), "#!/bin/sh\necho the user's own\n");
    EXPECT_TRUE(fs::exists(nautilus("Something else")));

    context_menus::write({}, program);
    EXPECT_FALSE(fs::exists(dolphin()));
    EXPECT_FALSE(fs::exists(nemo(1)));
    EXPECT_FALSE(fs::exists(nautilus("Keep on this device")));
    EXPECT_TRUE(fs::exists(nautilus("Open in browser")));
}

TEST_F(ContextMenus, TextsThatCouldChangeWhatRunsAreLeftOut) {
    fs::path program = recordingProgram();
    context_menus::write({{ActionIdentifier{"example.open"}, "Open\nExec=/bin/rm"},
                          {ActionIdentifier{"example.%F"}, "Percent"},
                          {ActionIdentifier{"example.slash"}, "a/b"},
                          {ActionIdentifier{"example.keep"}, "Keep"}},
                         program);
    std::string service = files::readFile(dolphin());
    EXPECT_THAT(service, Not(HasSubstr("/bin/rm")));
    EXPECT_THAT(service, Not(HasSubstr("Percent")));
    EXPECT_THAT(service, HasSubstr("Actions=action1;\n"));
    EXPECT_THAT(service, HasSubstr("Name=Keep\n"));
    EXPECT_FALSE(fs::exists(nemo(2)));
}

TEST_F(ContextMenus, ARecordChangedByHandDeletesNothingElse) {
    fs::path elsewhere = environment.folder() / "precious.txt";
    files::atomicWrite(elsewhere, "precious");
    platform::fileprovider::locations::ensureFolder(platform::fileprovider::locations::dataFolder());
    files::atomicWrite(platform::fileprovider::locations::contextMenusRecord(),
                       nlohmann::json({elsewhere.string()}).dump());
    context_menus::write(actions, recordingProgram());
    EXPECT_TRUE(fs::exists(elsewhere));
}

} // namespace
} // namespace fileprovider_test

#include "platform/appkit/child_process.h"
#include "platform/appkit/default_handler.h"
#include "platform/foundation/files.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/scoped_environment.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace platform::appkit;

class DefaultHandler : public ::testing::Test {
protected:
    DefaultHandler() {
        environment.set("XDG_DATA_HOME", (root / "data").string());
        environment.set("XDG_CONFIG_HOME", (root / "config").string());
    }
    ~DefaultHandler() override { fs::remove_all(root); }

    fs::path entry(const std::string& name) const { return root / "data" / "applications" / name; }
    std::string defaults() const {
        return files::readFileIfExists(root / "config" / "mimeapps.list").value_or("");
    }

    fs::path root = files::makeTemporaryDirectory("default-handler");
    ScopedEnvironment environment;
};

TEST_F(DefaultHandler, TheSchemesHandlerIsAValidEntryMadeTheDefault) {
    defaultHandler::install("ormvale-drive-handler.desktop", "Ormvale Drive",
                            "/opt/Ormvale Drive/OrmvaleDrive", {defaultHandler::schemeType("ormvale-drive")});
    auto file = entry("ormvale-drive-handler.desktop");
    EXPECT_EQ(files::readFile(file), "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Ormvale Drive\n"
                                     "Exec=\"/opt/Ormvale Drive/OrmvaleDrive\" %u\n"
                                     "MimeType=x-scheme-handler/ormvale-drive;\n"
                                     "NoDisplay=true\n"
                                     "Terminal=false\n");
    EXPECT_TRUE(runProgram({DESKTOP_FILE_VALIDATE, file.string()}));
    EXPECT_NE(defaults().find("x-scheme-handler/ormvale-drive=ormvale-drive-handler.desktop"),
              std::string::npos)
        << defaults();

    // Installing again with another program rewrites the entry; the same one leaves it alone.
    auto before = fs::last_write_time(file);
    defaultHandler::install("ormvale-drive-handler.desktop", "Ormvale Drive",
                            "/opt/Ormvale Drive/OrmvaleDrive", {"x-scheme-handler/ormvale-drive"});
    EXPECT_EQ(fs::last_write_time(file), before);
    defaultHandler::install("ormvale-drive-handler.desktop", "Ormvale Drive", "/usr/bin/ormvale",
                            {"x-scheme-handler/ormvale-drive"});
    EXPECT_NE(files::readFile(file).find("Exec=/usr/bin/ormvale %u\n"), std::string::npos);
}

TEST_F(DefaultHandler, RefusesWhatWouldNotBeOneEntryOrOneType) {
    struct Case {
        const char* name;
        const char* file;
        const char* program;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"no .desktop ending", "handler", "/bin/x", {"x-scheme-handler/a"}},
        {"a path", "../handler.desktop", "/bin/x", {"x-scheme-handler/a"}},
        {"an option", "-handler.desktop", "/bin/x", {"x-scheme-handler/a"}},
        {"a relative program", "handler.desktop", "bin/x", {"x-scheme-handler/a"}},
        {"no types", "handler.desktop", "/bin/x", {}},
        {"a type as an option", "handler.desktop", "/bin/x", {"--manual"}},
        {"two types in one", "handler.desktop", "/bin/x", {"text/html;text/plain"}},
        {"a line break", "handler.desktop", "/bin/x", {"text/html\nExec=/bin/sh"}},
        {"a control character in the program", "handler.desktop", "/bin/x\ty", {"text/html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(defaultHandler::install(c.file, "Handler", c.program, c.types), DefaultHandlerError);
    }
    EXPECT_FALSE(fs::exists(root / "data" / "applications"));
    EXPECT_EQ(defaults(), "");
}

TEST_F(DefaultHandler, AFailingXdgMimeIsReported) {
    FakePrograms programs;
    programs.add("xdg-mime", 1);
    EXPECT_THROW(defaultHandler::install("handler.desktop", "Handler", "/bin/x", {"x-scheme-handler/a"}),
                 DefaultHandlerError);
    EXPECT_EQ(programs.calls("xdg-mime"),
              (std::vector<FakePrograms::Call>{{"default", "handler.desktop", "x-scheme-handler/a"}}));
}

} // namespace

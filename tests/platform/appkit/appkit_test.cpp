#include "platform/appkit/child_process.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform::appkit;
using platform::foundation::Url;
namespace files = platform::foundation::files;

namespace {

// A folder on PATH holding stand-ins for the desktop's programs, each recording its arguments and input.
class FakePrograms {
public:
    FakePrograms() {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakePrograms() {
        ::setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    void add(const std::string& name) {
        auto script = folder_ / name;
        files::atomicWrite(script,
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                               (folder_ / (name + ".args")).string() + "\"\ncat > \"" +
                               (folder_ / (name + ".input")).string() + "\"\n",
                           0700);
    }
    std::optional<std::string> arguments(const std::string& name) const {
        return files::readFileIfExists(folder_ / (name + ".args"));
    }
    std::optional<std::string> input(const std::string& name) const {
        return files::readFileIfExists(folder_ / (name + ".input"));
    }

private:
    std::filesystem::path folder_ = files::makeTemporaryDirectory("fake-programs");
    std::string oldPath_;
};

} // namespace

TEST(Workspace, OpensOnlyWebAddressesAsOneArgument) {
    FakePrograms programs;
    programs.add("xdg-open");
    DesktopWorkspace workspace;
    workspace.open(*Url::parse("https://drive.example/item?id=1&x=$(reboot)"));
    EXPECT_EQ(programs.arguments("xdg-open"), "https://drive.example/item?id=1&x=$(reboot)\n");

    for (const char* address : {"ftp://drive.example/x", "file://localhost/etc/passwd", "javascript://x/y"}) {
        SCOPED_TRACE(address);
        auto url = Url::parse(address);
        if (!url) {
            continue;
        }
        EXPECT_THROW(workspace.open(*url), WorkspaceError);
    }
    RecordingWorkspace recorder;
    EXPECT_THROW(recorder.open(*Url::parse("ftp://drive.example/x")), WorkspaceError);
    recorder.open(*Url::parse("http://drive.example/a"));
    ASSERT_EQ(recorder.opened().size(), 1u);
}

TEST(Pasteboard, DesktopClipboardGetsTheTextOnItsInput) {
    FakePrograms programs;
    programs.add("xclip");
    programs.add("wl-copy");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string savedDisplay = display ? display : "", savedWayland = wayland ? wayland : "";

    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DISPLAY", ":99", 1);
    DesktopPasteboard().setString("https://drive.example/n1");
    EXPECT_EQ(programs.input("xclip"), "https://drive.example/n1");
    EXPECT_EQ(programs.arguments("xclip"), "-selection\nclipboard\n-in\n");
    EXPECT_FALSE(programs.input("wl-copy"));

    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    DesktopPasteboard().setString("second");
    EXPECT_EQ(programs.input("wl-copy"), "second");

    display ? ::setenv("DISPLAY", savedDisplay.c_str(), 1) : ::unsetenv("DISPLAY");
    wayland ? ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1) : ::unsetenv("WAYLAND_DISPLAY");
}

TEST(Pasteboard, SharedInstanceCanBeReplacedByARecorder) {
    auto recorder = std::make_shared<RecordingPasteboard>();
    Pasteboard::replaceGeneral(recorder);
    Pasteboard::general()->clearContents();
    Pasteboard::general()->setString("link");
    EXPECT_EQ(recorder->string(), "link");
    EXPECT_EQ(recorder->changeCount(), 2);
    Pasteboard::replaceGeneral(nullptr);
    EXPECT_NE(Pasteboard::general().get(), recorder.get());
}

TEST(ChildProcess, ReportsProgramsThatAreMissingOrFail) {
    EXPECT_FALSE(runProgram({"ormvale-no-such-program"}));
    EXPECT_FALSE(runProgram({"false"}));
    EXPECT_TRUE(runProgram({"true"}));
    EXPECT_TRUE(hasProgram("sh"));
    EXPECT_FALSE(hasProgram("ormvale-no-such-program"));
}

#include "platform/appkit/child_process.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/files.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/hung_test_bound.h"
#include "tests/platform/scoped_environment.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace platform::appkit;
using platform::foundation::Url;
namespace files = platform::foundation::files;
namespace fs = std::filesystem;

using Calls = std::vector<FakePrograms::Call>;

TEST(Workspace, OpensOnlyWebAddressesAsOneArgument) {
    FakePrograms programs;
    programs.add("xdg-open");
    DesktopWorkspace workspace;
    workspace.open(*Url::parse("https://drive.example/item?id=1&x=$(reboot)"));
    EXPECT_EQ(programs.waitForCalls("xdg-open", 1), (Calls{{"https://drive.example/item?id=1&x=$(reboot)"}}));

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

TEST(Workspace, OpensFoldersButNeverFilesOrRelativePaths) {
    FakePrograms programs;
    programs.add("xdg-open");
    auto root = files::makeTemporaryDirectory("workspace-test");
    fs::create_directory(root / "-folder");
    files::atomicWrite(root / "file.txt", "x");

    DesktopWorkspace workspace;
    RecordingWorkspace recorder;
    for (Workspace* each : std::initializer_list<Workspace*>{&workspace, &recorder}) {
        EXPECT_THROW(each->openFolder(root / "file.txt"), WorkspaceError);
        EXPECT_THROW(each->openFolder("relative/folder"), WorkspaceError);
        EXPECT_THROW(each->openFolder("-folder"), WorkspaceError);
        each->openFolder(root / "-folder");
    }
    EXPECT_EQ(programs.waitForCalls("xdg-open", 1), (Calls{{(root / "-folder").string()}}));
    EXPECT_EQ(recorder.openedFolders(), std::vector<fs::path>{root / "-folder"});
    fs::remove_all(root);
}

TEST(Workspace, WithoutAFileManagerShowingItemsOpensEachFolderHoldingThemOnce) {
    FakePrograms programs;
    programs.add("xdg-open");
    DesktopWorkspace workspace;
    workspace.activateFileViewerSelectingURLs({"/srv/a/one.txt", "/srv/b/two.txt", "/srv/a/../a/three"});
    auto calls = programs.waitForCalls("xdg-open", 2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Calls{{"/srv/a"}, {"/srv/b"}}));
    EXPECT_THROW(workspace.activateFileViewerSelectingURLs({"/srv/a", "relative"}), WorkspaceError);

    RecordingWorkspace recorder;
    recorder.activateFileViewerSelectingURLs({"/srv/a/one.txt"});
    EXPECT_EQ(recorder.selections(), (std::vector<std::vector<fs::path>>{{"/srv/a/one.txt"}}));
}

TEST(Workspace, OpeningDoesNotWaitForTheOpener) {
    // An opener may run a browser in the foreground. This one waits for the test to go on, and gives up
    // after a while when the workspace waits for it instead.
    FakePrograms programs;
    auto gate = programs.folder() / "gate";
    auto outcome = programs.folder() / "outcome";
    files::atomicWrite(programs.folder() / "xdg-open",
                       "#!/bin/sh\ni=0\nwhile [ ! -e '" + gate.string() +
                           "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                           "if [ -e '" +
                           gate.string() + "' ]; then echo passed; else echo waited; fi > '" +
                           outcome.string() + ".tmp'\nmv '" + outcome.string() + ".tmp' '" +
                           outcome.string() + "'\n",
                       0700);
    DesktopWorkspace().open(*Url::parse("https://drive.example/"));
    files::atomicWrite(gate, "");
    auto deadline = std::chrono::steady_clock::now() + hungTestBound;
    while (!fs::exists(outcome) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(files::readFileIfExists(outcome), "passed\n");
}

TEST(Pasteboard, DesktopClipboardGetsTheTextOnItsInput) {
    FakePrograms programs;
    programs.add("xclip");
    programs.add("wl-copy");
    ScopedEnvironment environment;

    environment.unset("WAYLAND_DISPLAY");
    environment.set("DISPLAY", ":99");
    DesktopPasteboard().setString("https://drive.example/n1");
    EXPECT_EQ(programs.input("xclip"), "https://drive.example/n1");
    EXPECT_EQ(programs.calls("xclip"), (Calls{{"-selection", "clipboard", "-in"}}));
    EXPECT_FALSE(programs.input("wl-copy"));

    environment.set("WAYLAND_DISPLAY", "wayland-0");
    DesktopPasteboard().setString("second");
    EXPECT_EQ(programs.input("wl-copy"), "second");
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

TEST(ChildProcess, StartedProgramsReportHowTheyEndedWithoutBeingWaitedFor) {
    EXPECT_FALSE(startProgram({"ormvale-no-such-program"}));
    std::atomic<int> ended = 0, succeeded = 0;
    auto record = [&](bool success) {
        succeeded += success ? 1 : 0;
        ++ended;
    };
    EXPECT_TRUE(startProgram({"true"}, record));
    EXPECT_TRUE(startProgram({"false"}, record));
    auto deadline = std::chrono::steady_clock::now() + hungTestBound;
    while (ended < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(succeeded, 1);
}

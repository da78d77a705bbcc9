// A mounted drive while programs wait for downloads that never end: nothing else waits for them.

#include "mounted_drive.h"
#include "started_program.h"

#include <csignal>
#include <future>
#include <gmock/gmock.h>
#include <sys/syscall.h>

namespace extension_test {
namespace {

using ::testing::UnorderedElementsAre;

constexpr int waitingPrograms = 64;

class MountWaits : public MountedDrive {
protected:
    void SetUp() override {
        MountedDrive::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string known = drive.addFolder("root", "Known");
        drive.addFile(known, "inside.txt", "inside");
        drive.addFile("root", "here.txt", "already here");
        // One byte every 200 ms: the download goes on for longer than any test.
        std::string body(4096, 'd');
        std::string dripping = drive.addFile("root", "dripping.bin", body);
        server.scriptAlways(
            "GET", contentPath(dripping),
            testserver::ScriptedAnswer{.body = body, .dripInterval = 200ms, .contentLength = body.size()});
        dripPath = contentPath(dripping);
        EXPECT_THAT(namesIn(folder), UnorderedElementsAre("Known", "here.txt", "dripping.bin"));
        EXPECT_THAT(namesIn(folder / "Known"), UnorderedElementsAre("inside.txt"));
        EXPECT_EQ(readFile(folder / "here.txt"), "already here");
    }

    // Programs reading the dripping file, each waiting in its open once this returns.
    void startWaitingReaders(int count) {
        for (int index = 0; index < count; ++index) {
            readers.push_back(std::make_unique<StartedProgram>(
                std::vector<std::string>{"cat", (folder / "dripping.bin").string()}));
        }
        ASSERT_TRUE(eventually([&] { return !server.requests("GET", dripPath).empty(); }));
        ASSERT_TRUE(eventually([&] {
            return std::all_of(readers.begin(), readers.end(),
                               [](const auto& reader) { return reader->isInSystemCall(SYS_openat); });
        })) << "the readers are not all waiting in their open";
    }

    // Runs a program to its end, up to the bound; its exit code.
    static std::optional<int> runUpToBound(const std::vector<std::string>& arguments) {
        StartedProgram program(arguments);
        return program.waitForEnd(bound);
    }

    std::string dripPath;
    std::vector<std::unique_ptr<StartedProgram>> readers;
};

TEST_F(MountWaits, WaitingOpensHoldUpNoOtherRequest) {
    startWaitingReaders(waitingPrograms);

    EXPECT_EQ(runUpToBound({"stat", (folder / "here.txt").string()}), 0);
    EXPECT_EQ(runUpToBound({"ls", "-l", (folder / "Known").string()}), 0);
    EXPECT_EQ(runUpToBound({"cat", (folder / "here.txt").string()}), 0);
    EXPECT_EQ(runUpToBound({"cat", (folder / "Known" / "inside.txt").string()}), 0)
        << "a download of another file starts while the readers wait";
    auto reading = std::async(std::launch::async, [&] { return readFile(folder / "here.txt"); });
    ASSERT_EQ(reading.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(reading.get(), "already here");
    for (const auto& reader : readers) {
        EXPECT_EQ(reader->waitForEnd(0ms), std::nullopt) << "still waiting for the download";
    }
}

TEST_F(MountWaits, AKilledWaitingReaderEndsAndLeavesNothingStuck) {
    startWaitingReaders(1);

    readers.front()->kill(SIGKILL);
    EXPECT_EQ(readers.front()->waitForEnd(bound), -1);

    EXPECT_EQ(runUpToBound({"cat", (folder / "here.txt").string()}), 0);
    auto unmounting = std::async(std::launch::async, [&] { mounted.reset(); });
    EXPECT_EQ(unmounting.wait_for(bound), std::future_status::ready);
}

TEST_F(MountWaits, TheUnmountAnswersEveryWaitingReaderWithAnError) {
    startWaitingReaders(waitingPrograms);

    auto unmounting = std::async(std::launch::async, [&] { mounted.reset(); });
    EXPECT_EQ(unmounting.wait_for(bound), std::future_status::ready);
    for (const auto& reader : readers) {
        auto exitCode = reader->waitForEnd(bound);
        ASSERT_TRUE(exitCode.has_value()) << "a reader still waits";
        EXPECT_NE(*exitCode, 0);
    }
}

} // namespace
} // namespace extension_test

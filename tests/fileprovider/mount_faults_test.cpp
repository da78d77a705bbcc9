// A mounted drive while the server is gone or never answers.

#include "mounted_drive.h"

#include <cerrno>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

namespace extension_test {
namespace {

using ::testing::UnorderedElementsAre;

// The errno reading the whole file failed with; 0 when it was read.
int readFailure(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    int failure = count < 0 ? errno : 0;
    ::close(fd);
    return failure;
}

class MountFaults : public MountedDrive {
protected:
    // A short bound on calls to the extension, so a server that never answers fails a read soon; long
    // enough that the calls which are answered (the listings) end in time on a busy machine.
    MountFaults() { callTimeout = std::chrono::seconds(5); }
};

TEST_F(MountFaults, WithTheServerGoneWhatIsHereStillWorksAndChangesWaitForIt) {
    std::string docs = drive.addFolder("root", "Docs");
    std::string known = drive.addFile(docs, "known.txt", "known");
    drive.addFile(docs, "dataless.txt", "never read");
    drive.addFolder(docs, "Unlisted");
    drive.addFile("root", "top.txt", "top");
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("Docs", "top.txt"));
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("known.txt", "dataless.txt", "Unlisted"));
    EXPECT_EQ(readFile(folder / "Docs" / "known.txt"), "known");

    server.setAnswering(false);

    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("known.txt", "dataless.txt", "Unlisted"));
    EXPECT_EQ(readFile(folder / "Docs" / "known.txt"), "known");
    EXPECT_EQ(readFailure(folder / "Docs" / "dataless.txt"), EIO);
    std::error_code listing;
    fs::directory_iterator(folder / "Docs" / "Unlisted", listing);
    EXPECT_EQ(listing.value(), EIO);

    writeFile(folder / "Docs" / "known.txt", "changed while offline");
    writeFile(folder / "Docs" / "new.txt", "made while offline");
    fs::create_directory(folder / "Made offline");
    fs::rename(folder / "top.txt", folder / "Made offline" / "top.txt");
    settle();
    EXPECT_EQ(drive.readContent(known), "known");

    server.setAnswering(true);
    refresh();
    settle();

    Tree tree = drive.tree();
    EXPECT_EQ(tree["Docs/known.txt"], "changed while offline");
    EXPECT_EQ(tree["Docs/new.txt"], "made while offline");
    EXPECT_EQ(tree["Made offline/top.txt"], "top");
    EXPECT_FALSE(tree.contains("top.txt"));
}

TEST_F(MountFaults, AServerThatNeverAnswersFailsTheReadWithinTheTimeout) {
    std::string key = drive.addFile("root", "slow.txt", "slow");
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("slow.txt"));
    // Never within the test: the server's delays end when it stops.
    server.scriptAlways("GET", contentPath(key), testserver::ScriptedAnswer{.delay = std::chrono::hours(1)});

    EXPECT_EQ(readFailure(folder / "slow.txt"), EIO);
    EXPECT_EQ(readFailure(folder / "slow.txt"), EIO) << "the failure is kept for a while";
    server.clearScripts();
}

} // namespace
} // namespace extension_test

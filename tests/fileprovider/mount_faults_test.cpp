// A mounted drive while the server is gone, never answers, or sends dates far from today.

#include "mounted_drive.h"
#include "platform/foundation/iso8601.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace extension_test {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace iso8601 = platform::foundation::iso8601;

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

// "Never" is often written as the last second of 9999, and a folder may carry the first of 0001.
TEST_F(MountFaults, ItemsDatedAtTheEndsOfTheFourDigitYearsListWithThoseDates) {
    std::string docs = drive.addFolder("root", "Docs");
    std::string never = drive.addFile(docs, "never.txt", "never");
    drive.addFile(docs, "today.txt", "today");
    drive.setModifiedAt(never, iso8601::parse("9999-12-31T23:59:59Z").value());
    drive.setModifiedAt(docs, iso8601::parse("0001-01-01T00:00:00Z").value());

    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("Docs"));
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("never.txt", "today.txt"));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "Docs" / "never.txt").c_str(), &status), 0) << std::strerror(errno);
    EXPECT_EQ(status.st_mtim.tv_sec, 253402300799);
    EXPECT_EQ(status.st_mtim.tv_nsec, 0);
    ASSERT_EQ(::stat((folder / "Docs").c_str(), &status), 0) << std::strerror(errno);
    EXPECT_EQ(status.st_mtim.tv_sec, -62135596800);
    auto listed =
        runProgram({"env", "TZ=UTC0", "ls", "-l", "--time-style=+%Y-%m-%dT%H:%M:%S", folder.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_THAT(listed.output, HasSubstr("0001-01-01T00:00:00 Docs"));
    listed = runProgram(
        {"env", "TZ=UTC0", "ls", "-l", "--time-style=+%Y-%m-%dT%H:%M:%S", (folder / "Docs").string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_THAT(listed.output, HasSubstr("9999-12-31T23:59:59 never.txt"));
    EXPECT_EQ(readFile(folder / "Docs" / "never.txt"), "never");
}

} // namespace
} // namespace extension_test

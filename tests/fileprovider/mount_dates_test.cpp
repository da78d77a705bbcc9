// Modification dates given through the mount (touch, cp -a, rsync -a, tar x, writes, changes of a folder's
// entries) are shown from then on, through the uploads and a restart, although the server keeps no dates
// of ours; someone else's contents, or someone else's change of a folder's entries, bring the server's.

#include "mounted_drive.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace extension_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// 2001-02-03 04:05:06.5 UTC, in nanoseconds since 1970: the fraction shows that nanoseconds are kept, too.
constexpr std::int64_t setSeconds = 981173106;
// This is 981173106500000000, well within 64 bits. It must name the same moment as setDateText:
// touch gets the text, the checks compare the number.
constexpr std::int64_t setDate = setSeconds * 1'000'000'000 + 500'000'000;
const std::string setDateText = "2001-02-03 04:05:06.5 UTC";

// In nanoseconds since 1970. When stat fails, the test is marked as failed but goes on with 0, as
// info starts zeroed.
std::int64_t modified(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The tests set a date, then look at it again after syncing or restarting; the server's request
// log shows whether anything was sent.
class MountDates : public MountedDrive {
protected:
    // Requests that change the drive: everything but reading.
    std::vector<std::string> changingRequests() const {
        // Method and target in the order of arrival, so two lists are equal only if no changing
        // request came between them.
        std::vector<std::string> changes;
        for (const auto& request : server.requests()) {
            if (request.method != "GET") {
                changes.push_back(request.method + " " + request.target);
            }
        }
        return changes;
    }

    // Local changes sent, and the server's answers and changes seen.
    void syncBothWays() {
        // Sending comes first, so that the refresh also follows what the server recorded for our
        // own uploads, a moment at which a date could be replaced.
        settle();
        refresh();
    }

    // Gives -1 for a path the drive does not have, after marking the test as failed. The list of
    // names must not be empty.
    std::int64_t versionAt(const std::vector<std::string>& names) const {
        auto node = drive.findPath(names);
        EXPECT_TRUE(node) << names.back();
        return node ? node->version : -1;
    }
};

TEST_F(MountDates, TouchOfAServerFileIsShownAtOnceAndKeptUntilSomeoneElsesVersionArrives) {
    std::string key = drive.addFile("root", "notes.txt", "alpha\n");
    fs::path notes = folder / "notes.txt";
    EXPECT_EQ(readFile(notes), "alpha\n");
    // From here on the log holds only what the touch and the syncing after it cause.
    server.clearRequests();

    expectRuns({"touch", "-d", setDateText, notes.string()});
    EXPECT_EQ(modified(notes), setDate) << "straight after";
    syncBothWays();
    EXPECT_EQ(modified(notes), setDate) << "after the changes were followed";
    EXPECT_THAT(changingRequests(), IsEmpty()) << "a date is no new version";
    restartHost();
    EXPECT_EQ(modified(notes), setDate) << "after a restart";
    EXPECT_EQ(readFile(notes), "alpha\n");

    // Made on the server, past the mount, so it counts as someone else's version. Nothing local
    // waits to be sent, and refresh() alone is enough.
    drive.touch(key, "beta\n");
    refresh();
    EXPECT_NE(modified(notes), setDate) << "someone else's version brings its own date";
    EXPECT_EQ(readFile(notes), "beta\n");
}

TEST_F(MountDates, DatesGivenHereOutliveTheUploadAndARestart) {
    fs::path dated = folder / "dated.txt";
    fs::path written = folder / "written.txt";
    writeFile(dated, "dated\n");
    expectRuns({"touch", "-d", setDateText, dated.string()});
    // Read before the write, as the lower bound for the date the write gives.
    auto beforeWrite = std::chrono::system_clock::now();
    writeFile(written, "written\n");
    // Nobody sets this date. The value shown now is the reference: the upload and the restart must
    // leave it exactly as it is.
    std::int64_t writeTime = modified(written);
    EXPECT_GE(writeTime, std::chrono::nanoseconds(beforeWrite.time_since_epoch()).count())
        << "the time of the write";
    EXPECT_EQ(modified(dated), setDate);

    syncBothWays();
    // Ends the test when the file is missing, since the next line uses the result directly.
    ASSERT_TRUE(drive.findPath({"dated.txt"}));
    EXPECT_EQ(drive.readContent(drive.findPath({"dated.txt"})->key), "dated\n");
    EXPECT_EQ(modified(dated), setDate) << "after the upload";
    EXPECT_EQ(modified(written), writeTime) << "after the upload";

    restartHost();
    EXPECT_EQ(modified(dated), setDate) << "after a restart";
    EXPECT_EQ(modified(written), writeTime) << "after a restart";
}

TEST_F(MountDates, CpAKeepsTheSourcesDateThroughTheUpload) {
    fs::path source = environment.folder() / "report.txt";
    writeFile(source, "report\n");
    expectRuns({"touch", "-d", setDateText, source.string()});

    // cp writes the contents first and sets the date afterwards, so the upload of those contents
    // must not bring another date.
    expectRuns({"cp", "-a", source.string(), (folder / "report.txt").string()});
    EXPECT_EQ(modified(folder / "report.txt"), setDate);
    syncBothWays();
    ASSERT_TRUE(drive.findPath({"report.txt"}));
    EXPECT_EQ(drive.readContent(drive.findPath({"report.txt"})->key), "report\n");
    EXPECT_EQ(modified(folder / "report.txt"), setDate) << "after the upload";
}

TEST_F(MountDates, TarXKeepsTheDatesOfTheArchive) {
    fs::path source = environment.folder() / "source";
    fs::create_directories(source / "sub");
    writeFile(source / "a.txt", "a\n");
    writeFile(source / "sub" / "b.txt", "b\n");
    fs::path archive = environment.folder() / "in.tar";
    // Gives every member the same date in whole seconds, so the check below leaves out the half
    // second of setDate.
    expectRuns({"tar", "--mtime=@" + std::to_string(setSeconds), "-c", "-f", archive.string(), "-C",
                source.string(), "."});

    expectRuns({"tar", "-x", "-f", archive.string(), "-C", folder.string()});
    syncBothWays();
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::optional<std::string>>{
                                {"a.txt", "a\n"}, {"sub", std::nullopt}, {"sub/b.txt", "b\n"}}));
    for (const auto* name : {"a.txt", "sub/b.txt", "sub"}) {
        EXPECT_EQ(modified(folder / name), setSeconds * 1'000'000'000) << name;
    }
}

// The drive shows its own modes (0600, 0700): sources of other modes differ in them on every run, which
// rsync mends with a chmod that is accepted and changes nothing, and no contents are sent again.
struct RsyncModes {
    const char* name;
    fs::perms file;
    fs::perms folder;
    // Whether the second run may still report modes; when false, it must print nothing at all.
    bool modesDiffer;
};

class MountDatesRsync : public MountDates, public ::testing::WithParamInterface<RsyncModes> {};

// Takes the changing requests, the tree and the files' versions after the first run, and expects
// all three unchanged after an identical second one.
TEST_P(MountDatesRsync, RsyncATwiceSendsNothingTheSecondTime) {
    fs::path source = environment.folder() / "source";
    fs::create_directories(source / "sub");
    writeFile(source / "one.txt", "one\n");
    writeFile(source / "two.txt", "two\n");
    writeFile(source / "sub" / "three.txt", "three\n");
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        fs::permissions(entry.path(), entry.is_directory() ? GetParam().folder : GetParam().file);
    }
    // The iteration does not visit source itself, whose mode and date rsync gives to "mirror".
    fs::permissions(source, GetParam().folder);
    // Older than the copies' uploads, as files copied to a drive usually are.
    for (const auto* name : {"one.txt", "two.txt", "sub/three.txt", "sub", "."}) {
        expectRuns({"touch", "-d", setDateText, (source / name).string()});
    }
    auto rsync = [&] {
        // The slash after the source makes rsync copy its contents into "mirror" instead of making
        // "mirror/source"; -i prints a line for each item that differs.
        auto run = runProgram({"rsync", "-a", "-i", source.string() + "/", (folder / "mirror").string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    };
    EXPECT_THAT(rsync(), HasSubstr(">f+++++++++ one.txt"));
    syncBothWays();
    for (const auto& request : server.requests()) {
        // rsync dates its temporary file before renaming it: only the final names reach the server.
        EXPECT_THAT(request.queryValue("name").value_or(""), Not(HasSubstr(".one.txt."))) << request.target;
    }
    auto tree = drive.tree();
    // The folders "mirror" and "mirror/sub", and the three files.
    ASSERT_EQ(tree.size(), 5u);
    auto changes = changingRequests();
    std::map<std::string, std::int64_t> versions;
    for (const auto& names : std::vector<std::vector<std::string>>{
             {"mirror", "one.txt"}, {"mirror", "two.txt"}, {"mirror", "sub", "three.txt"}}) {
        // The last name alone is enough as a key, since the three files are named differently.
        versions[names.back()] = versionAt(names);
    }

    std::string second = rsync();
    // A line of only a mode change passes, as ".f...p..... one.txt" does: position 0 is "." for
    // nothing transferred, position 4 is "." for an equal date. The eleven flags come before the
    // name, so a line must be longer than that to be read this way.
    std::istringstream lines(second);
    for (std::string line; std::getline(lines, line);) {
        // rsync's itemised change: "YXcstpoguax name", Y the update, t a differing date.
        ASSERT_GT(line.size(), 11u) << line;
        EXPECT_EQ(line[0], '.') << line << ": copied again";
        EXPECT_EQ(line[4], '.') << line << ": a date differs";
    }
    if (!GetParam().modesDiffer) {
        EXPECT_EQ(second, "") << "nothing differs";
    }
    // An upload left waiting by the second run would be sent here, so the comparisons have to
    // follow.
    syncBothWays();
    EXPECT_EQ(changingRequests(), changes) << "the server got nothing new";
    EXPECT_EQ(drive.tree(), tree);
    for (const auto& names : std::vector<std::vector<std::string>>{
             {"mirror", "one.txt"}, {"mirror", "two.txt"}, {"mirror", "sub", "three.txt"}}) {
        EXPECT_EQ(versionAt(names), versions[names.back()]) << names.back();
    }
}

// The last argument makes each name part of a test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, MountDatesRsync,
                         ::testing::Values(RsyncModes{"Usual", fs::perms(0644), fs::perms(0755), true},
                                           RsyncModes{"TheDrivesOwn", fs::perms(0600), fs::perms(0700),
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the four server folders gets a different change later: a new entry, a rename, a removal,
// and new contents of an entry. Only the first three change the list of entries and may replace
// the folder's date.
TEST_F(MountDates, AFoldersDateStaysUntilSomeoneElseChangesItsEntries) {
    std::string added = drive.addFolder("root", "added");
    std::string renamed = drive.addFolder("root", "renamed");
    std::string removed = drive.addFolder("root", "removed");
    std::string edited = drive.addFolder("root", "edited");
    std::map<std::string, std::string> child;
    for (const auto& [name, key] : std::map<std::string, std::string>{
             {"added", added}, {"renamed", renamed}, {"removed", removed}, {"edited", edited}}) {
        // Kept by the folder's name, as the files are all called "inside.txt".
        child[name] = drive.addFile(key, "inside.txt", "inside\n");
    }
    // Dated before their first listing, which does not change their entries.
    for (const auto* name : {"added", "renamed", "removed", "edited"}) {
        expectRuns({"touch", "-d", setDateText, (folder / name).string()});
    }
    for (const auto* name : {"added", "renamed", "removed", "edited"}) {
        EXPECT_EQ(readFile(folder / name / "inside.txt"), "inside\n");
        EXPECT_EQ(modified(folder / name), setDate) << name;
    }

    // A folder made here, whose entries are made here and sent, dated after them.
    fs::create_directories(folder / "made" / "deeper");
    writeFile(folder / "made" / "deeper" / "a.txt", "a\n");
    writeFile(folder / "made" / "b.txt", "b\n");
    // Making an entry gives its folder a new date, which would replace one set earlier.
    expectRuns(
        {"touch", "-d", setDateText, (folder / "made").string(), (folder / "made" / "deeper").string()});
    syncBothWays();
    ASSERT_TRUE(drive.findPath({"made", "deeper", "a.txt"}));
    EXPECT_EQ(modified(folder / "made"), setDate) << "the answers to its entries' creations change nothing";
    EXPECT_EQ(modified(folder / "made" / "deeper"), setDate);
    restartHost();
    EXPECT_EQ(modified(folder / "made"), setDate) << "after a restart";

    drive.addFile(added, "new.txt", "new\n");
    drive.rename(child["renamed"], "other.txt");
    drive.remove(child["removed"]);
    drive.touch(child["edited"], "edited\n");
    refresh();
    for (const auto* name : {"added", "renamed", "removed"}) {
        EXPECT_NE(modified(folder / name), setDate) << name << ": someone else changed its entries";
    }
    EXPECT_EQ(modified(folder / "edited"), setDate) << "new contents of an entry change no entry";
    // Nobody changed this folder on the server, so the refresh that brought new dates to others
    // must leave its date alone.
    EXPECT_EQ(modified(folder / "made"), setDate);
}

} // namespace
} // namespace extension_test

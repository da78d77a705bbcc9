// Modification dates set through the mount (touch, cp -a, tar, rsync) are kept, through the upload
// too, although the server takes no dates of its own; a new version from the server brings its date.

#include "mounted_drive.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace extension_test {
namespace {

using ::testing::IsEmpty;

// 2001-02-03 04:05:06 UTC.
constexpr std::time_t setDate = 981173106;
const std::string setDateText = "2001-02-03 04:05:06 UTC";

std::time_t modifiedSeconds(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

class MountDates : public MountedDrive {
protected:
    // Requests that change the drive: everything but reading.
    std::vector<std::string> changingRequests() const {
        std::vector<std::string> changes;
        for (const auto& request : server.requests()) {
            if (request.method != "GET") {
                changes.push_back(request.method + " " + request.path);
            }
        }
        return changes;
    }
};

TEST_F(MountDates, TouchSetsADateThatOutlivesTheAnswerUntilTheServerHasANewVersion) {
    std::string key = drive.addFile("root", "notes.txt", "alpha\n");
    refresh();
    auto before = *drive.find(key);

    expectRuns({"touch", "-d", setDateText, (folder / "notes.txt").string()});
    EXPECT_EQ(modifiedSeconds(folder / "notes.txt"), setDate) << "straight after";
    settle();
    refresh();
    EXPECT_EQ(modifiedSeconds(folder / "notes.txt"), setDate) << "after the extension answered";
    EXPECT_EQ(drive.find(key)->version, before.version) << "a date is no new version";
    EXPECT_THAT(changingRequests(), IsEmpty());
    EXPECT_EQ(runProgram({"cat", (folder / "notes.txt").string()}).output, "alpha\n");
    EXPECT_EQ(modifiedSeconds(folder / "notes.txt"), setDate) << "after the download";

    drive.touch(key, "beta\n");
    refresh();
    EXPECT_GT(modifiedSeconds(folder / "notes.txt"), setDate) << "the server's new version brings its date";
    EXPECT_EQ(runProgram({"cat", (folder / "notes.txt").string()}).output, "beta\n");
}

TEST_F(MountDates, CpAKeepsTheDateThroughTheUpload) {
    fs::path source = environment.folder() / "report.txt";
    writeFile(source, "report\n");
    expectRuns({"touch", "-d", setDateText, source.string()});

    expectRuns({"cp", "-a", source.string(), (folder / "report.txt").string()});
    EXPECT_EQ(modifiedSeconds(folder / "report.txt"), setDate);
    settle();
    refresh();
    ASSERT_TRUE(drive.findPath({"report.txt"}));
    EXPECT_EQ(drive.readContent(drive.findPath({"report.txt"})->key), "report\n");
    EXPECT_EQ(modifiedSeconds(folder / "report.txt"), setDate) << "after the upload";
}

TEST_F(MountDates, TarKeepsTheDatesOfTheArchive) {
    fs::path source = environment.folder() / "source";
    fs::create_directories(source / "sub");
    writeFile(source / "a.txt", "a\n");
    writeFile(source / "sub" / "b.txt", "b\n");
    fs::path archive = environment.folder() / "in.tar";
    expectRuns({"tar", "--mtime=@" + std::to_string(setDate), "-c", "-f", archive.string(), "-C",
                source.string(), "."});

    expectRuns({"tar", "-x", "-f", archive.string(), "-C", folder.string()});
    settle();
    refresh();
    EXPECT_EQ(drive.tree().size(), 3u);
    for (const auto* name : {"a.txt", "sub/b.txt", "sub"}) {
        EXPECT_EQ(modifiedSeconds(folder / name), setDate) << name;
    }
}

TEST_F(MountDates, RsyncTwiceSendsNothingTheSecondTime) {
    fs::path source = environment.folder() / "source";
    fs::create_directories(source / "sub");
    writeFile(source / "one.txt", "one\n");
    writeFile(source / "two.txt", "two\n");
    writeFile(source / "sub" / "three.txt", "three\n");
    // The drive keeps its own modes (0600, 0700): with the same ones here only dates could differ.
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_all
                                                           : fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(source, fs::perms::owner_all);
    auto rsync = [&] {
        auto run = runProgram({"rsync", "-a", "-i", source.string() + "/", (folder / "mirror").string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    };
    EXPECT_THAT(rsync(), ::testing::HasSubstr(">f+++++++++ one.txt"));
    settle();
    refresh();
    auto versions = drive.tree();
    auto changes = changingRequests();
    std::map<std::string, std::int64_t> versionOf;
    for (const auto* path : {"one.txt", "two.txt", "sub/three.txt"}) {
        std::vector<std::string> names{"mirror"};
        for (auto part : fs::path(path)) {
            names.push_back(part.string());
        }
        auto node = drive.findPath(names);
        ASSERT_TRUE(node) << path;
        versionOf[path] = node->version;
    }

    EXPECT_EQ(rsync(), "") << "nothing differs, so nothing is copied";
    settle();
    refresh();
    EXPECT_EQ(changingRequests(), changes) << "the server got nothing new";
    EXPECT_EQ(drive.tree(), versions);
    for (const auto& [path, version] : versionOf) {
        std::vector<std::string> names{"mirror"};
        for (auto part : fs::path(path)) {
            names.push_back(part.string());
        }
        EXPECT_EQ(drive.findPath(names)->version, version) << path;
    }
}

} // namespace
} // namespace extension_test

// Editors' saves through the mount, as vim runs them and as other editors make the same calls in the
// same order: each is one new version of the original item on the fake server (same key, its keep
// mark kept), and none of their temporaries, backups or lock files reaches the server or the
// activity list.

#include "fileprovider/custom_actions.h"
#include "mounted_drive.h"
#include "platform/foundation/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace extension_test {
namespace {

using drivekit::ActivityEntry;
using platform::foundation::UniqueFd;

const std::string original = "Budget 2024.csv";
const std::string before = "a;b\n1;2\n";
const std::string saved = "a;b\n1;2\n3;4\n";

class MountSaves : public MountedDrive {
protected:
    void SetUp() override {
        MountedDrive::SetUp();
        if (IsSkipped()) {
            return;
        }
        key = drive.addFile("root", original, before);
        refresh();
        replica().performAction(extension::CustomActions::keep(), {"/" + original});
        refresh();
        ASSERT_TRUE(isKept()) << "kept before the save";
        versionBefore = drive.find(key)->version;
        entriesBefore = entries().size();
    }

    fs::path at(const std::string& name) const { return folder / name; }

    bool isKept() const {
        char value[8] = {};
        return ::getxattr(at(original).c_str(), "user.ormvale-drive.pinned", value, sizeof value) == 1 &&
               value[0] == '1';
    }

    static void writeWhole(const fs::path& path, const std::string& contents, bool sync) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd) << path << ": " << std::strerror(errno);
        ASSERT_EQ(::write(fd.get(), contents.data(), contents.size()), ssize_t(contents.size()));
        if (sync) {
            ASSERT_EQ(::fsync(fd.get()), 0) << std::strerror(errno);
        }
    }

    static void renameOrFail(const fs::path& from, const fs::path& to) {
        ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0)
            << from << " -> " << to << ": " << std::strerror(errno);
    }

    // The save reached the server as one new version of the original, and nothing else did.
    void expectOneNewVersion(const std::string& contents) {
        settle();
        refresh();
        auto after = drive.find(key);
        ASSERT_TRUE(after) << "the original keeps its key";
        EXPECT_EQ(after->version, versionBefore + 1);
        EXPECT_EQ(drive.tree(), (Tree{{original, contents}}));
        EXPECT_EQ(readFile(at(original)), contents);
        EXPECT_TRUE(isKept()) << "the keep mark stays";
        auto now = entries();
        ASSERT_GE(now.size(), entriesBefore);
        for (std::size_t index = 0; index < now.size() - entriesBefore; ++index) {
            EXPECT_EQ(now[index].name, original) << "activity " << int(now[index].kind);
            EXPECT_EQ(now[index].key, key);
            EXPECT_EQ(now[index].kind, ActivityEntry::Kind::newVersion);
        }
        EXPECT_EQ(now.size(), entriesBefore + 1) << "one new version in the activity list";
    }

    std::string vim(const std::vector<std::string>& settings) {
        // The mount lies below /tmp, where vim's defaults make no backups ('backupskip'); a user's
        // drive is in the home folder, where they do.
        std::vector<std::string> arguments{"vim",  "-N",  "-u", "NONE",           "-i",
                                           "NONE", "-es", "-c", "set backupskip="};
        for (const auto& setting : settings) {
            arguments.insert(arguments.end(), {"-c", setting});
        }
        arguments.insert(arguments.end(), {"-c", "$put ='3;4'", "-c", "wq", at(original).string()});
        auto run = runProgram(arguments, folder);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    }

    std::string key;
    std::int64_t versionBefore = 0;
    std::size_t entriesBefore = 0;
};

// GNOME's editors: a temporary written, synced and renamed over the original.
TEST_F(MountSaves, AGnomeEditorsSyncedTemporaryRenamedOver) {
    writeWhole(at(".goutputstream-MAPG03"), saved, true);
    renameOrFail(at(".goutputstream-MAPG03"), at(original));
    expectOneNewVersion(saved);
}

TEST_F(MountSaves, AnOrdinaryTemporaryRenamedOverWithoutSync) {
    writeWhole(at("Budget 2024.csv.new"), saved, false);
    renameOrFail(at("Budget 2024.csv.new"), at(original));
    expectOneNewVersion(saved);
}

// The fsync made the temporary's creation due, so it reached the server before the rename: it is
// folded into the original and removed there again.
TEST_F(MountSaves, AnOrdinaryTemporarySyncedAndRenamedOverIsFoldedIn) {
    {
        // Held open until the server has it: a release before the fsync's sending started would make
        // the creation wait the settle delay again.
        UniqueFd fd(
            ::open(at("Budget 2024.csv.new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd) << std::strerror(errno);
        ASSERT_EQ(::write(fd.get(), saved.data(), saved.size()), ssize_t(saved.size()));
        ASSERT_EQ(::fsync(fd.get()), 0) << std::strerror(errno);
        ASSERT_TRUE(eventually([&] { return drive.findPath({"Budget 2024.csv.new"}).has_value(); }))
            << "the fsync sends it";
    }
    renameOrFail(at("Budget 2024.csv.new"), at(original));
    settle();
    refresh();
    auto after = drive.find(key);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->version, versionBefore + 1);
    EXPECT_EQ(drive.tree(), (Tree{{original, saved}}));
    EXPECT_EQ(readFile(at(original)), saved);
    EXPECT_TRUE(isKept());
}

// vim's default: the original renamed to the backup name, the new contents written and synced under
// the name, the backup removed; its swap file and its write test "4913" beside them.
TEST_F(MountSaves, VimWithItsDefaults) {
    vim({});
    expectOneNewVersion(saved);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{original});
}

TEST_F(MountSaves, VimCopyingItsBackup) {
    vim({"set backupcopy=yes"});
    expectOneNewVersion(saved);
}

TEST_F(MountSaves, VimKeepingItsBackup) {
    vim({"set backup"});
    expectOneNewVersion(saved);
    EXPECT_EQ(readFile(at(original + "~")), before) << "the backup stays here";
}

// An office suite: its lock file, the new contents in a temporary, the original renamed to another
// temporary, the first renamed to the name, the second removed, the lock removed.
TEST_F(MountSaves, AnOfficeSuitesSave) {
    ASSERT_EQ(readFile(at(original)), before) << "it opened the document first";
    writeWhole(at(".~lock." + original + "#"), "lock\n", true);
    writeWhole(at("lu2031abc.tmp"), saved, true);
    renameOrFail(at(original), at("lu2031abd.tmp"));
    renameOrFail(at("lu2031abc.tmp"), at(original));
    ASSERT_EQ(::unlink(at("lu2031abd.tmp").c_str()), 0);
    ASSERT_EQ(::unlink(at(".~lock." + original + "#").c_str()), 0);
    expectOneNewVersion(saved);
}

// The original renamed away, the new contents written (and synced) under the name, the renamed
// original removed.
TEST_F(MountSaves, TheOriginalRenamedAwayAndReplaced) {
    renameOrFail(at(original), at(original + ".orig"));
    writeWhole(at(original), saved, true);
    ASSERT_EQ(::unlink(at(original + ".orig").c_str()), 0);
    expectOneNewVersion(saved);
}

TEST_F(MountSaves, TemporaryAndLockNamesNeverReachTheServerWhateverFsyncSays) {
    const std::vector<std::string> names{
        ".goutputstream-XYZ123", ".notes.txt.swp", ".notes.txt.swx", "4913",
        ".~lock.notes.ods#",     "lu4711x.tmp",    ".#notes.txt",    "notes.txt~"};
    for (const auto& name : names) {
        writeWhole(at(name), "scratch\n", true);
    }
    settle();
    refresh();
    EXPECT_EQ(drive.tree(), (Tree{{original, before}}));
    for (const auto& name : names) {
        EXPECT_EQ(readFile(at(name)), "scratch\n") << name << " stays here";
    }
    EXPECT_EQ(entries().size(), entriesBefore);
}

} // namespace
} // namespace extension_test

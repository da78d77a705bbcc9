// Names longer than a local file system takes (255 bytes, as the mount's statfs says): refused through
// the mount whatever the call, and left out when the server has them.

#include "mounted_drive.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace extension_test {
namespace {

using ::testing::Contains;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The errno the call left when it answered -1, else 0.
int errnoOf(int result) {
    return result == -1 ? errno : 0;
}

int errnoOfCreating(const fs::path& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    int failure = errnoOf(fd);
    if (fd >= 0) {
        ::close(fd);
    }
    return failure;
}

// A name of that many bytes, its letter telling the calls apart.
std::string nameOf(std::size_t bytes, char letter) {
    return std::string(bytes, letter);
}

class MountLongNames : public MountedDrive {};

TEST_F(MountLongNames, EveryCallRefusesANameOverTheLimitAndLeavesNothingOnEitherSide) {
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(folder.c_str(), &figures), 0);
    ASSERT_EQ(figures.f_namemax, 255u);
    drive.addFolder("root", "Docs");
    drive.addFile("root", "kept.txt", "kept");
    // Bytes count, not letters: 128 two-byte letters are over the limit.
    std::string letters;
    for (int count = 0; count < 128; ++count) {
        letters += "\u00e4";
    }
    struct Length {
        std::string tag;
        std::size_t bytes;
        int failure;
    };
    const std::vector<Length> lengths{{"255", 255, 0},
                                      {"256", 256, ENAMETOOLONG},
                                      {"300", 300, ENAMETOOLONG},
                                      {"letters", 256, ENAMETOOLONG}};
    for (const auto& length : lengths) {
        drive.addFile("root", "from " + length.tag + ".txt", length.tag);
        drive.addFolder("root", "folder " + length.tag);
    }
    refresh();
    Tree expected = treeOf(folder);
    ASSERT_EQ(expected.size(), 10u);

    for (const auto& length : lengths) {
        auto name = [&](char letter) {
            return length.tag == "letters" ? letters : nameOf(length.bytes, letter);
        };
        struct Call {
            std::string what;
            std::function<int()> call;
            // What a name that fits makes, or that the file system refuses the call for.
            Tree made;
            int refusalOfAFittingName = 0;
        };
        const std::vector<Call> calls{
            {"create", [&] { return errnoOfCreating(folder / name('c')); }, {{name('c'), ""}}},
            {"mkdir",
             [&] { return errnoOf(::mkdir((folder / "Docs" / name('d')).c_str(), 0700)); },
             {{"Docs/" + name('d'), std::nullopt}}},
            {"mknod",
             [&] { return errnoOf(::mknod((folder / name('n')).c_str(), S_IFREG | 0600, 0)); },
             {{name('n'), ""}}},
            {"rename a file",
             [&] {
                 return errnoOf(std::rename((folder / ("from " + length.tag + ".txt")).c_str(),
                                            (folder / "Docs" / name('r')).c_str()));
             },
             {{"Docs/" + name('r'), length.tag}}},
            {"rename a folder",
             [&] {
                 return errnoOf(
                     std::rename((folder / ("folder " + length.tag)).c_str(), (folder / name('f')).c_str()));
             },
             {{name('f'), std::nullopt}}},
            {"symlink", [&] { return errnoOf(::symlink("Docs", (folder / name('s')).c_str())); }, {}, EPERM},
            {"link",
             [&] { return errnoOf(::link((folder / "kept.txt").c_str(), (folder / name('l')).c_str())); },
             {},
             EPERM},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(length.tag + " bytes: " + call.what);
            EXPECT_EQ(call.call(), length.failure == 0 ? call.refusalOfAFittingName : length.failure);
            if (length.failure == 0) {
                expected.insert(call.made.begin(), call.made.end());
            }
        }
        if (length.failure == 0) {
            expected.erase("from " + length.tag + ".txt");
            expected.erase("folder " + length.tag);
        }
    }
    settle();

    EXPECT_EQ(treeOf(folder), expected);
    EXPECT_EQ(drive.tree(), expected);
}

TEST_F(MountLongNames, ServerNamesOverTheLimitAreLeftOutWithOneLogLineEach) {
    platform::foundation::LogCapture log;
    const std::string fits = nameOf(255, 'a');
    const std::string over = nameOf(256, 'b');
    const std::string farOver = nameOf(300, 'c');
    drive.addFile("root", fits, "fits");
    std::string overKey = drive.addFile("root", over, "over");
    std::string folderKey = drive.addFolder("root", farOver);
    drive.addFile(folderKey, "inside.txt", "inside");
    std::string renamedKey = drive.addFile("root", "renamed there.txt", "renamed");
    refresh();
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre(fits, "renamed there.txt"));

    // Changed there, then everything listed afresh: still left out, and not logged again. A shown item
    // renamed there to a name over the limit goes.
    drive.touch(overKey, "over, changed");
    drive.rename(renamedKey, nameOf(256, 'd'));
    refresh();
    drive.expireCursors();
    refresh();
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre(fits));
    EXPECT_EQ(readFile(folder / fits), "fits");
    EXPECT_EQ(
        runProgram({"cp", "-a", folder.string() + "/.", (environment.folder() / "copy").string()}).exitCode,
        0);

    std::size_t lines = 0;
    for (const auto& message : log.messages()) {
        lines += message.starts_with("left out item ") ? 1 : 0;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_TRUE(log.contains("left out item \"" + over + "\": its name is longer than 255 bytes"));
    EXPECT_EQ(drive.tree().size(), 5u) << "the server keeps them";
}

// The server hands this file's key to another item while an edit of it waits: the edit is kept as a new
// file beside it, numbered, under a name that still fits.
TEST_F(MountLongNames, AnEditKeptAsideTakesANumberedNameThatFits) {
    const std::string name = nameOf(251, 'h') + ".txt";
    std::string key = drive.addFile("root", name, "hello");
    EXPECT_EQ(readFile(folder / name), "hello");
    server.scriptAlways("PUT", contentPath(key), {.status = 503, .body = refusal("busy", "Try later.")});
    writeFile(folder / name, "edited here");
    settle();
    createAnsweredWithTheKeyOf(key, "new.txt");

    const std::string numbered = nameOf(247, 'h') + " (2).txt";
    ASSERT_EQ(numbered.size(), 255u);
    EXPECT_THAT(drive.tree(), Contains(Pair(numbered, "edited here")));
    EXPECT_THAT(treeOf(folder), Contains(Pair(numbered, "edited here")));
}

} // namespace
} // namespace extension_test

// Names the drive refuses through the mount: the desktop's trash folders at its root, and names longer
// than a local file system takes; checked on the fake server, which must see none of them.

#include "mounted_drive.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace extension_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The errno a call answering -1 left, 0 when it succeeded.
template <typename Call>
int errnoOf(Call call) {
    errno = 0;
    return call() == -1 ? errno : 0;
}

std::set<std::string> nameSetIn(const fs::path& folder) {
    auto names = namesIn(folder);
    return {names.begin(), names.end()};
}

class MountNames : public MountedDrive {
protected:
    // The server's whole drive, once everything queued was sent.
    Tree serverTree() {
        settle();
        return drive.tree();
    }
};

TEST_F(MountNames, TheDesktopsTrashFoldersAreRefusedAtTheRootOnly) {
    drive.addFolder("root", "Docs");
    writeFile(environment.folder() / "local.txt", "local\n");
    refresh();
    struct Case {
        std::string name;
        bool refusedAtRoot;
    };
    const std::vector<Case> cases{
        {".Trash", true},   {".Trash-0", true},       {".Trash-1000", true},
        {".Trash-", false}, {".Trash-12a", false},    {".trash-0", false},
        {"Trash-0", false}, {".Trash-0 copy", false}, {".Trashcan", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int refused = c.refusedAtRoot ? EACCES : 0;
        EXPECT_EQ(errnoOf([&] { return ::mkdir((folder / c.name).c_str(), 0700); }), refused);
        int fd = -1;
        EXPECT_EQ(errnoOf([&] {
                      fd = ::open((folder / (c.name + "f")).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
                      return fd;
                  }),
                  0)
            << "only the names themselves are refused";
        if (fd >= 0) {
            ::close(fd);
        }
        if (c.refusedAtRoot) {
            int file = -1;
            EXPECT_EQ(errnoOf([&] {
                          file = ::open((folder / c.name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
                          return file;
                      }),
                      EACCES);
            if (file >= 0) {
                ::close(file);
            }
            EXPECT_EQ(
                errnoOf([&] { return std::rename((folder / "Docs").c_str(), (folder / c.name).c_str()); }),
                EACCES);
        }
        EXPECT_EQ(errnoOf([&] { return ::mkdir((folder / "Docs" / c.name).c_str(), 0700); }), 0)
            << "below the root it is a name like any other";
    }
    Tree tree = serverTree();
    for (const auto& c : cases) {
        EXPECT_EQ(tree.contains(c.name), !c.refusedAtRoot) << c.name;
        EXPECT_TRUE(tree.contains("Docs/" + c.name)) << c.name;
    }
    EXPECT_TRUE(tree.contains("Docs"));
}

TEST_F(MountNames, GioTrashFailsAndNothingOfTheTrashReachesTheServer) {
    std::string key = drive.addFile("root", "Budget 2024.csv", "a;b\n");
    refresh();
    auto requestsBefore = server.requests().size();

    auto run =
        runProgram({"env", "GIO_USE_VFS=local", "gio", "trash", (folder / "Budget 2024.csv").string()});
    EXPECT_NE(run.exitCode, 0) << run.output;

    EXPECT_TRUE(fs::exists(folder / "Budget 2024.csv")) << "the file manager offers to delete instead";
    Tree tree = serverTree();
    EXPECT_EQ(tree, (Tree{{"Budget 2024.csv", "a;b\n"}}));
    EXPECT_TRUE(drive.find(key));
    auto requests = server.requests();
    for (std::size_t index = requestsBefore; index < requests.size(); ++index) {
        EXPECT_EQ(requests[index].method, "GET") << requests[index].path;
        EXPECT_THAT(requests[index].target, Not(HasSubstr("Trash")));
    }
}

TEST_F(MountNames, NamesOverTheMaximumFailAndLeaveNothingOnEitherSide) {
    drive.addFolder("root", "Docs");
    drive.addFile("root", "short.txt", "short\n");
    refresh();
    const std::string longest(255, 'a');
    const std::string tooLong(256, 'b');
    // Two-byte letters: 128 of them are 256 bytes, though 128 characters.
    std::string tooLongInLetters;
    for (int letter = 0; letter < 128; ++letter) {
        tooLongInLetters += "ä";
    }
    for (const auto& name : {tooLong, tooLongInLetters, std::string(300, 'c')}) {
        SCOPED_TRACE(name.size());
        int fd = -1;
        EXPECT_EQ(errnoOf([&] {
                      fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY, 0600);
                      return fd;
                  }),
                  ENAMETOOLONG);
        if (fd >= 0) {
            ::close(fd);
        }
        EXPECT_EQ(errnoOf([&] { return ::mkdir((folder / "Docs" / name).c_str(), 0700); }), ENAMETOOLONG);
        EXPECT_EQ(
            errnoOf([&] { return std::rename((folder / "short.txt").c_str(), (folder / name).c_str()); }),
            ENAMETOOLONG);
    }
    writeFile(folder / longest, "longest\n");
    EXPECT_EQ(errnoOf([&] { return ::mkdir((folder / "Docs" / longest).c_str(), 0700); }), 0);

    EXPECT_EQ(nameSetIn(folder), (std::set<std::string>{"Docs", "short.txt", longest}));
    EXPECT_EQ(nameSetIn(folder / "Docs"), (std::set<std::string>{longest}));
    EXPECT_EQ(serverTree(), (Tree{{"Docs", std::nullopt},
                                  {"Docs/" + longest, std::nullopt},
                                  {"short.txt", "short\n"},
                                  {longest, "longest\n"}}));
}

TEST_F(MountNames, AServerNameOverTheMaximumIsLeftOut) {
    drive.addFile("root", std::string(256, 'x'), "long\n");
    std::string folderKey = drive.addFolder("root", std::string(300, 'y'));
    drive.addFile(folderKey, "inside.txt", "inside\n");
    drive.addFile("root", std::string(255, 'z'), "fits\n");
    refresh();

    EXPECT_EQ(nameSetIn(folder), (std::set<std::string>{std::string(255, 'z')}));
    EXPECT_EQ(
        runProgram({"cp", "-a", folder.string() + "/.", (environment.folder() / "out").string()}).exitCode,
        0);
    EXPECT_EQ(drive.tree().size(), 4u) << "the server keeps them";
}

} // namespace
} // namespace extension_test

// The desktop's trash folders are never made at the drive's root: a file manager then cannot move to its
// trash, offers to delete instead, and nothing of its trash reaches the server.

#include "mounted_drive.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace extension_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The errno the call left when it answered -1, else 0.
int errnoOf(int result) {
    return result == -1 ? errno : 0;
}

int errnoOfCreating(const fs::path& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    int failure = errnoOf(fd);
    if (fd >= 0) {
        ::close(fd);
    }
    return failure;
}

class MountDesktopTrash : public MountedDrive {};

TEST_F(MountDesktopTrash, GioTrashFailsAndNothingOfTheTrashReachesTheServer) {
    std::string key = drive.addFile("root", "Budget 2024.csv", "a;b\n");
    refresh();
    ASSERT_EQ(readFile(folder / "Budget 2024.csv"), "a;b\n");
    server.clearRequests();
    // Only GIO's own local file system, whatever the machine has installed (gvfs or not), and a home and
    // data folder of this test's own, so that no user's trash is ever touched.
    fs::path home = environment.folder() / "gio-home";
    platform::foundation::files::createDirectories(home);
    auto run = runProgram({"env", "GIO_USE_VFS=local", "GIO_USE_VOLUME_MONITOR=unix", "LC_ALL=C",
                           "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(), "gio",
                           "trash", (folder / "Budget 2024.csv").string()});
    settle();

    EXPECT_NE(run.exitCode, 0) << run.output;
    // GIO tried to make this user's trash folder at the drive's top, and took its refusal for "not
    // supported": the answer on which file managers offer to delete at once.
    EXPECT_THAT(run.output, HasSubstr("Unable to find or create trash directory"));
    EXPECT_THAT(run.output, HasSubstr("/.Trash-" + std::to_string(::getuid()) + " "));
    EXPECT_THAT(namesIn(folder), ElementsAre("Budget 2024.csv"));
    EXPECT_EQ(readFile(folder / "Budget 2024.csv"), "a;b\n");
    EXPECT_EQ(drive.tree(), (Tree{{"Budget 2024.csv", "a;b\n"}}));
    EXPECT_EQ(drive.find(key)->version, 1);
    EXPECT_FALSE(fs::exists(home / "data" / "Trash")) << "nothing went to the home folder's trash either";
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET") << request.target;
    }
}

TEST_F(MountDesktopTrash, OnlyFoldersAtTheRootAreRefused) {
    std::string docs = drive.addFolder("root", "Docs");
    drive.addFolder(docs, "Inner");
    drive.addFolder("root", "Old");
    drive.addFolder("root", "Older");
    drive.addFile("root", "note.txt", "note");
    refresh();
    ASSERT_THAT(namesIn(folder / "Docs"), ElementsAre("Inner"));
    const std::string ownTrash = ".Trash-" + std::to_string(::getuid());
    auto makeFolder = [&](const std::string& path) {
        return errnoOf(::mkdir((folder / path).c_str(), 0700));
    };
    auto makeFile = [&](const std::string& path) { return errnoOfCreating(folder / path); };
    auto renameTo = [&](const std::string& from, const std::string& to) {
        return errnoOf(std::rename((folder / from).c_str(), (folder / to).c_str()));
    };
    struct Case {
        std::string what;
        std::function<int()> call;
        int failure;
    };
    const std::vector<Case> cases{
        {"the shared trash at the root", [&] { return makeFolder(".Trash"); }, EPERM},
        {"a user's trash at the root", [&] { return makeFolder(".Trash-1000"); }, EPERM},
        {"this user's trash at the root", [&] { return makeFolder(ownTrash); }, EPERM},
        {"a folder renamed to a trash at the root", [&] { return renameTo("Old", ".Trash-1000"); }, EPERM},
        {"a folder moved up as a trash", [&] { return renameTo("Docs/Inner", ".Trash"); }, EPERM},
        {"no digits", [&] { return makeFolder(".Trash-x"); }, 0},
        {"no number at all", [&] { return makeFolder(".Trash-"); }, 0},
        {"a longer name", [&] { return makeFolder(".Trashcan"); }, 0},
        {"the shared trash deeper down", [&] { return makeFolder("Docs/.Trash"); }, 0},
        {"a user's trash deeper down", [&] { return makeFolder("Docs/.Trash-1000"); }, 0},
        {"a folder renamed to a trash deeper down", [&] { return renameTo("Older", "Docs/.Trash-7"); }, 0},
        {"a file named as a trash at the root", [&] { return makeFile(".Trash-1000"); }, 0},
        {"a file renamed to a trash at the root", [&] { return renameTo("note.txt", ".Trash"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.failure);
    }
    settle();

    const Tree expected{
        {"Docs", std::nullopt},
        {"Docs/Inner", std::nullopt},
        {"Old", std::nullopt},
        {".Trash-x", std::nullopt},
        {".Trash-", std::nullopt},
        {".Trashcan", std::nullopt},
        {"Docs/.Trash", std::nullopt},
        {"Docs/.Trash-1000", std::nullopt},
        {"Docs/.Trash-7", std::nullopt},
        {".Trash-1000", ""},
        {".Trash", "note"},
    };
    EXPECT_EQ(treeOf(folder), expected);
    EXPECT_EQ(drive.tree(), expected);
}

} // namespace
} // namespace extension_test

#include "mount_fixture.h"
#include "tests/platform/plain_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fileprovider_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using plain_files::namesIn;

class MountTest : public MountFixture {};

TEST_F(MountTest, InodesAreTheItemNumbersWithTheUsersModes) {
    tree->setCapabilities(second, ItemCapabilities::allowsReading);
    refresh();

    struct stat folderInfo = statOf("Docs");
    EXPECT_EQ(folderInfo.st_ino, replica().resolve("/Docs"));
    EXPECT_EQ(folderInfo.st_mode, S_IFDIR | 0700u);
    EXPECT_EQ(folderInfo.st_uid, ::geteuid());
    EXPECT_EQ(folderInfo.st_gid, ::getegid());
    struct stat fileInfo = statOf("Docs/a.txt");
    EXPECT_EQ(fileInfo.st_ino, replica().resolve("/Docs/a.txt"));
    EXPECT_EQ(fileInfo.st_mode, S_IFREG | 0600u);
    EXPECT_EQ(fileInfo.st_size, 3);
    EXPECT_EQ(statOf("Docs/b.txt").st_mode, S_IFREG | 0400u);
    EXPECT_EQ(statOf("").st_ino, rootItem);
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("a.txt", "b.txt"));

    EXPECT_EQ(fileInfo.st_blocks, 0) << "not downloaded yet";
    EXPECT_EQ(read("Docs/a.txt"), "one");
    EXPECT_GT(statOf("Docs/a.txt").st_blocks, 0);

    struct statvfs figures {};
    ASSERT_EQ(::statvfs(folder.c_str(), &figures), 0);
    EXPECT_EQ(figures.f_namemax, 255u);
    EXPECT_GE(figures.f_files, 4u);
    EXPECT_GT(figures.f_blocks, 0u);
}

TEST_F(MountTest, LinksSpecialFilesSwapsAndForeignAttributesAreRefused) {
    write("local.txt", "local");
    struct Case {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"symbolic link", [&] { return ::symlink("/etc/passwd", at("link").c_str()); }, EPERM},
        {"hard link", [&] { return ::link(at("local.txt").c_str(), at("again.txt").c_str()); }, EPERM},
        {"named pipe", [&] { return ::mkfifo(at("pipe").c_str(), 0600); }, EPERM},
        {"device", [&] { return ::mknod(at("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)); }, EPERM},
        {"exchange",
         [&] {
             return ::renameat2(AT_FDCWD, at("local.txt").c_str(), AT_FDCWD, at("Docs").c_str(),
                                RENAME_EXCHANGE);
         },
         EINVAL},
        {"no replace over a file",
         [&] {
             return ::renameat2(AT_FDCWD, at("local.txt").c_str(), AT_FDCWD, at("Docs/a.txt").c_str(),
                                RENAME_NOREPLACE);
         },
         EEXIST},
        {"setting an attribute", [&] { return ::setxattr(at("local.txt").c_str(), "user.x", "1", 1, 0); },
         ENOTSUP},
        {"an attribute it lacks",
         [&] { return int(::getxattr(at("local.txt").c_str(), "user.x", nullptr, 0)); }, ENODATA},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(errnoOf(test.call), test.expected);
    }
    EXPECT_EQ(
        ::renameat2(AT_FDCWD, at("local.txt").c_str(), AT_FDCWD, at("moved.txt").c_str(), RENAME_NOREPLACE),
        0);
    EXPECT_EQ(::mknod(at("empty.txt").c_str(), S_IFREG | 0644, 0), 0);

    settle();
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("Docs", "moved.txt", "empty.txt"));
    ASSERT_TRUE(tree->childNamed(MemoryTree::rootKey, "moved.txt"));
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "moved.txt")->contents, "local");
    EXPECT_TRUE(tree->childNamed(MemoryTree::rootKey, "empty.txt"));
}

TEST_F(MountTest, ModesAndOwnersAreAcceptedAndLeftAsTheyAre) {
    write("made.txt", "made");
    EXPECT_EQ(::chmod(at("made.txt").c_str(), 0755), 0);
    EXPECT_EQ(::chown(at("made.txt").c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(::truncate(at("made.txt").c_str(), 2), 0);
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250}};
    EXPECT_EQ(::utimensat(AT_FDCWD, at("made.txt").c_str(), times, 0), 0);

    struct stat info = statOf("made.txt");
    EXPECT_EQ(info.st_mode, S_IFREG | 0600u);
    EXPECT_EQ(info.st_size, 2);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 250);
    settle();
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "made.txt")->contents, "ma");
}

TEST_F(MountTest, RemoteChangesReachWhatTheKernelCached) {
    EXPECT_EQ(read("Docs/a.txt"), "one");
    EXPECT_EQ(read("Docs/a.txt"), "one");
    EXPECT_FALSE(fs::exists(at("Docs/new.txt")));

    tree->setContents(first, "changed!");
    tree->addFile(docs, "new.txt", "new");
    tree->remove(second);
    refresh();

    EXPECT_EQ(statOf("Docs/a.txt").st_size, 8);
    EXPECT_EQ(read("Docs/a.txt"), "changed!");
    EXPECT_EQ(read("Docs/new.txt"), "new");
    EXPECT_FALSE(fs::exists(at("Docs/b.txt")));
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("a.txt", "new.txt"));
}

TEST_F(MountTest, ASlowDownloadHoldsUpNoOtherCall) {
    EXPECT_EQ(read("Docs/a.txt"), "one");
    script->hold("fetchContents");
    std::string slow;
    std::thread reader([&] { slow = read("Docs/b.txt"); });
    ASSERT_TRUE(script->waitUntilHeld("fetchContents", bound));

    EXPECT_EQ(read("Docs/a.txt"), "one");
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("a.txt", "b.txt"));
    write("Docs/c.txt", "while waiting");
    EXPECT_EQ(read("Docs/c.txt"), "while waiting");
    EXPECT_TRUE(slow.empty());

    script->release("fetchContents");
    reader.join();
    EXPECT_EQ(slow, "two");
}

TEST_F(MountTest, ASafeSaveBecomesANewVersionOfTheOriginal) {
    EXPECT_EQ(read("Docs/a.txt"), "one");
    write("Docs/a.txt.tmp", "second draft");
    ino_t written = statOf("Docs/a.txt.tmp").st_ino;
    ASSERT_EQ(::rename(at("Docs/a.txt.tmp").c_str(), at("Docs/a.txt").c_str()), 0);

    // As on any file system, the name now leads to the file that was written.
    EXPECT_EQ(statOf("Docs/a.txt").st_ino, written);
    EXPECT_EQ(read("Docs/a.txt"), "second draft");
    settle();
    EXPECT_EQ(tree->node(first)->contents, "second draft");
    EXPECT_EQ(tree->children(docs).size(), 2u);
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_EQ(replica().stat("/Docs/a.txt").identifier.rawValue, first);
}

TEST_F(MountTest, EvictionDropsTheContentsAndTheKernelsPages) {
    EXPECT_EQ(read("Docs/a.txt"), "one");
    ASSERT_GT(statOf("Docs/a.txt").st_blocks, 0);

    manager().evictItem(ItemIdentifier{first});
    mounted->flushInvalidations();

    EXPECT_EQ(statOf("Docs/a.txt").st_blocks, 0);
    EXPECT_EQ(read("Docs/a.txt"), "one");
    EXPECT_EQ(calls->named("fetchContents").size(), 2u);
}

TEST_F(MountTest, AFileStillOpenWhenTheMountGoesIsReleasedAndSent) {
    int fd = ::open(at("open.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "kept", 4), 4);
    std::thread unmounting([&] { mounted.reset(); });
    // The mount is detached at once; the file goes on working until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(fd, "!", 1), 1);
    ::close(fd);
    unmounting.join();

    // The kernel's release, or the end of the detached mount's connection, releases it.
    auto sent = [&] {
        replica().drain();
        auto node = tree->childNamed(MemoryTree::rootKey, "open.txt");
        return node && node->contents == "kept!";
    };
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!sent() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sent());
}

} // namespace
} // namespace fileprovider_test

#include "platform/fileprovider/mount/mount_table.h"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace mount_table = platform::fileprovider::mount_table;

const std::string drive = std::string("fuse.") + FILEPROVIDER_APPLICATION_FOLDER;

std::string line(const std::string& folder, const std::string& type, const std::string& optional = "") {
    return "36 25 0:45 / " + folder + " rw,nosuid,nodev " + optional + (optional.empty() ? "" : " ") + "- " +
           type + " source rw,user_id=1000\n";
}

TEST(MountTable, APathIsInADriveWhenTheInnermostMountHoldingItIsADrives) {
    const auto mounts = mount_table::parse(
        line("/", "ext4", "shared:1") + line("/home", "ext4") +
        line("/home/u/Ormvale/Ormvale\\040–\\040Demo", drive, "shared:7 master:2") +
        line("/home/u/Ormvale/Ormvale\\040–\\040Demo/inner", "tmpfs") + line("/home/u/Other", "fuse.sshfs") +
        line("/home/u/Stacked", drive) + line("/home/u/Stacked", "tmpfs") + line("/home/u/Under", "tmpfs") +
        line("/home/u/Under", drive));
    const std::pair<const char*, bool> cases[] = {
        {"/home/u/Ormvale/Ormvale – Demo", true},
        {"/home/u/Ormvale/Ormvale – Demo/", true},
        {"/home/u/Ormvale/Ormvale – Demo/Finance/Budget 2024.csv", true},
        {"/home/u/Ormvale/Ormvale – Demo/./Finance/../a.txt", true},
        {"/home/u/Ormvale/Ormvale – Demo/inner/a.txt", false},
        {"/home/u/Ormvale/Ormvale – Demo/../local.txt", false},
        {"/home/u/Ormvale/Ormvale – Demonstration/a.txt", false},
        {"/home/u/Ormvale", false},
        {"/home/u/Desktop/local.txt", false},
        {"/home/u/Other/a.txt", false},
        {"/home/u/Stacked/a.txt", false},
        {"/home/u/Under/a.txt", true},
        {"/", false},
        {"relative/a.txt", false},
    };
    for (const auto& [path, inside] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(mount_table::isInsideDrive(path, mounts), inside);
    }
}

TEST(MountTable, TheMountHoldingAPathIsTheInnermostAndOfTwoOnOneFolderTheLater) {
    const auto mounts =
        mount_table::parse(line("/", "ext4") + line("/a", "tmpfs") + line("/a/b", "fuse.one") +
                           line("/a/b", "fuse.two") + line("/a/bc", "nfs"));
    const std::pair<const char*, const char*> cases[] = {
        {"/x", "/"}, {"/a", "/a"}, {"/a/b/c", "/a/b"}, {"/a/bc/d", "/a/bc"}, {"/a/b/../c", "/a"},
    };
    for (const auto& [path, folder] : cases) {
        SCOPED_TRACE(path);
        auto mounted = mount_table::holding(path, mounts);
        ASSERT_TRUE(mounted.has_value());
        EXPECT_EQ(mounted->folder, folder);
    }
    EXPECT_EQ(mount_table::holding("/a/b/c", mounts)->type, "fuse.two");
    EXPECT_FALSE(mount_table::holding("a/b", mounts).has_value());
    EXPECT_FALSE(mount_table::holding("/a", {}).has_value());
}

TEST(MountTable, LinesItCannotReadCountForNothing) {
    EXPECT_TRUE(mount_table::parse("").empty());
    EXPECT_TRUE(mount_table::parse("garbage\n36 25 0:45 / /a rw\n").empty());
    auto mounts = mount_table::parse("garbage\n" + line("/a", drive) + "36 25 0:45 / /b rw - \n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_TRUE(mount_table::isInsideDrive("/a/b", mounts));
}

TEST(MountTable, ThisProcessSeesItsOwnTable) {
    auto mounts = mount_table::read();
    ASSERT_FALSE(mounts.empty());
    EXPECT_TRUE(mount_table::holding("/proc/self", mounts).has_value());
    EXPECT_FALSE(mount_table::isInsideDrive("/tmp", mounts));
}

} // namespace

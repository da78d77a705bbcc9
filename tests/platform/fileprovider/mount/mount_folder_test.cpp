#include "platform/fileprovider/mount/mount_folder.h"
#include "platform/foundation/files.h"
#include "test_environment.h"

#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace fileprovider_test {
namespace {

namespace fs = std::filesystem;
namespace mount_folder = platform::fileprovider::mount_folder;

class MountFolder : public ::testing::Test {
protected:
    fs::path root() const { return environment.folder() / "home" / "Drives"; }

    TemporaryEnvironment environment;
};

TEST_F(MountFolder, AMissingFolderIsMadePrivateWithItsParents) {
    fs::path wanted = root() / "Ormvale – Test";
    EXPECT_EQ(mount_folder::prepare(wanted), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_EQ(modeOf(wanted), 0700u);
    EXPECT_EQ(modeOf(root()), 0700u);
}

TEST_F(MountFolder, AnEmptyFolderIsTakenAndMadePrivate) {
    fs::path wanted = root() / "Example";
    fs::create_directories(wanted);
    fs::permissions(wanted, fs::perms(0755));
    EXPECT_EQ(mount_folder::prepare(wanted), wanted);
    EXPECT_EQ(modeOf(wanted), 0700u);
}

TEST_F(MountFolder, WhatHoldsAnythingIsNeverMountedOver) {
    fs::path wanted = root() / "Example";
    fs::create_directories(wanted);
    std::ofstream(wanted / "mine.txt") << "the user's";
    std::ofstream(root() / "Example (2)") << "a file";
    fs::create_directories(root() / "Example (3)" / "sub");

    fs::path chosen = mount_folder::prepare(wanted);

    EXPECT_EQ(chosen, root() / "Example (4)");
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_TRUE(fs::exists(wanted / "mine.txt"));
    EXPECT_TRUE(fs::is_regular_file(root() / "Example (2)"));
    EXPECT_TRUE(fs::exists(root() / "Example (3)" / "sub"));
}

TEST_F(MountFolder, AMountLeftByAnEndedHostIsUnmountedAndUsed) {
    fs::path wanted = root() / "Example";
    fs::create_directories(wanted);
    std::string folder = wanted.string();
    char* argv[] = {const_cast<char*>(STALE_MOUNT_MAKER), folder.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        GTEST_SKIP() << "this machine cannot mount a FUSE file system";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the mount's process ended on its own";
    // The kernel still answers from the attributes it cached: a stat cannot tell this mount is dead.
    struct stat info {};
    EXPECT_EQ(::stat(wanted.c_str(), &info), 0);
    ASSERT_TRUE(mount_folder::isStaleMount(wanted));

    EXPECT_EQ(mount_folder::prepare(wanted), wanted);

    EXPECT_FALSE(mount_folder::isStaleMount(wanted));
    EXPECT_TRUE(fs::is_empty(wanted));
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        EXPECT_EQ(line.find(folder), std::string::npos) << line;
    }
}

TEST_F(MountFolder, OnlyAnEmptyFolderIsRemoved) {
    fs::create_directories(root() / "Empty");
    fs::create_directories(root() / "Full");
    std::ofstream(root() / "Full" / "kept.txt") << "kept";
    mount_folder::removeIfEmpty(root() / "Empty");
    mount_folder::removeIfEmpty(root() / "Full");
    EXPECT_FALSE(fs::exists(root() / "Empty"));
    EXPECT_TRUE(fs::exists(root() / "Full" / "kept.txt"));
}

} // namespace
} // namespace fileprovider_test

#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"
#include "tests/platform/permission_bits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace files = platform::foundation::files;
using platform::foundation::FileLock;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    fs::path root = files::makeTemporaryDirectory("files-test");
    ~Files() override { fs::remove_all(root); }
};

} // namespace

TEST_F(Files, CreatesFoldersWithParentsPrivately) {
    auto deep = root / "a" / "b" / "c";
    files::createDirectories(deep);
    for (auto folder : {root / "a", root / "a" / "b", deep}) {
        EXPECT_EQ(permissionBitsOf(folder), 0700u) << folder;
    }
    files::createDirectories(deep);
    files::atomicWrite(root / "file", "x");
    EXPECT_THROW(files::createDirectories(root / "file" / "sub"), fs::filesystem_error);
}

TEST_F(Files, AtomicWriteReplacesWholeAndLeavesNothingBehind) {
    auto file = root / "data.json";
    files::atomicWrite(file, "first");
    files::atomicWrite(file, "second, longer");
    EXPECT_EQ(files::readFile(file), "second, longer");
    EXPECT_EQ(permissionBitsOf(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_THROW(files::atomicWrite(root / "missing" / "f", "x"), fs::filesystem_error);
}

TEST_F(Files, ReadRemoveSizeAndMove) {
    EXPECT_FALSE(files::readFileIfExists(root / "none"));
    EXPECT_THROW(files::readFile(root / "none"), fs::filesystem_error);
    EXPECT_FALSE(files::fileSize(root / "none"));
    EXPECT_FALSE(files::remove(root / "none"));
    files::atomicWrite(root / "a", std::string(3000, 'z'));
    EXPECT_EQ(files::fileSize(root / "a"), 3000);
    files::atomicWrite(root / "b", "old");
    files::moveFile(root / "a", root / "b");
    EXPECT_EQ(files::fileSize(root / "b"), 3000);
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(files::remove(root / "b"));
    auto temporary = files::makeTemporaryFile(root, "t");
    EXPECT_EQ(permissionBitsOf(temporary), 0600u);
}

TEST_F(Files, LockExcludesOtherProcessesAndRefusesLinks) {
    auto lockFile = root / "activity.lock";
    auto held = FileLock::acquire(lockFile);
    EXPECT_EQ(permissionBitsOf(lockFile), 0600u);
    pid_t child = ::fork();
    if (child == 0) {
        bool free = FileLock::tryAcquire(lockFile).has_value();
        ::_exit(free ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took a held lock";
    { auto moved = std::move(held); }
    EXPECT_TRUE(FileLock::tryAcquire(lockFile));
    fs::create_symlink(root / "target", root / "link.lock");
    EXPECT_THROW(FileLock::acquire(root / "link.lock"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root / "target"));
}

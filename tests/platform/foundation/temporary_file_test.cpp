#include "platform/foundation/files.h"
#include "platform/foundation/temporary_file.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using Temporary = platform::foundation::TemporaryFile;

class TemporaryFile : public ::testing::Test {
protected:
    void SetUp() override { folder_ = files::makeTemporaryDirectory("temporary-file-test"); }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path makeFile(const char* name) {
        fs::path file = folder_ / name;
        files::atomicWrite(file, "contents");
        return file;
    }

    fs::path folder_;
};

TEST_F(TemporaryFile, IsRemovedWhenItGoes) {
    fs::path file = makeFile("a");
    { Temporary temporary(file); }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(TemporaryFile, StaysOnceReleased) {
    fs::path file = makeFile("a");
    fs::path released;
    {
        Temporary temporary(file);
        released = temporary.release();
        EXPECT_TRUE(temporary.path().empty());
    }
    EXPECT_EQ(released, file);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(TemporaryFile, MovingHandsOverTheFile) {
    fs::path first = makeFile("first");
    fs::path second = makeFile("second");
    Temporary a(first);
    Temporary b(second);
    {
        Temporary moved(std::move(a));
        EXPECT_EQ(moved.path(), first);
        b = std::move(moved);
        EXPECT_FALSE(fs::exists(second)) << "the file b held before the assignment";
    }
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(b.path(), first);
}

} // namespace

#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The permission bits of the path itself (a link is not followed), as chmod would set them.
inline mode_t permissionBitsOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

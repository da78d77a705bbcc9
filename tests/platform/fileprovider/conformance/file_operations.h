#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace conformance {

// What a stat answers that the conformance suite checks.
struct FileStatus {
    bool isFolder = false;
    std::int64_t size = 0;
    // Permission bits only.
    std::uint32_t mode = 0;
};

// The file operations the conformance suite runs, on paths below the file system's root ("/a/b").
// One implementation calls the replica in this process; another makes the system calls on a mounted
// domain. Every failure throws std::system_error carrying the errno in the generic category.
class FileOperations {
public:
    using Handle = int;

    virtual ~FileOperations() = default;

    virtual FileStatus stat(const std::string& path) = 0;
    // The names in a folder, in any order, without "." and "..".
    virtual std::vector<std::string> list(const std::string& path) = 0;
    virtual Handle open(const std::string& path, bool write, bool truncate) = 0;
    // A new file, open for writing; EEXIST when the name is taken.
    virtual Handle create(const std::string& path) = 0;
    virtual std::string read(Handle handle, std::int64_t offset, std::size_t size) = 0;
    virtual void write(Handle handle, std::int64_t offset, std::string_view bytes) = 0;
    virtual void fsync(Handle handle) = 0;
    virtual void release(Handle handle) = 0;
    virtual void mkdir(const std::string& path) = 0;
    virtual void rename(const std::string& from, const std::string& to) = 0;
    virtual void unlink(const std::string& path) = 0;
    virtual void rmdir(const std::string& path) = 0;
    virtual void truncate(const std::string& path, std::int64_t size) = 0;
};

} // namespace conformance

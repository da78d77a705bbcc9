#pragma once

#include "file_operations.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace conformance {

// The file operations as system calls on a mounted folder, as any program makes them.
class MountFileOperations final : public FileOperations {
public:
    explicit MountFileOperations(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Closes what a failed test left open: a process that ends holding a file of a mount it serves
    // itself would wait for its own answer.
    ~MountFileOperations() override;

    // The files opened and not released yet.
    std::size_t openCount();

    FileStatus stat(const std::string& path) override;
    std::vector<std::string> list(const std::string& path) override;
    Handle open(const std::string& path, bool write, bool truncate) override;
    Handle create(const std::string& path) override;
    std::string read(Handle handle, std::int64_t offset, std::size_t size) override;
    void write(Handle handle, std::int64_t offset, std::string_view bytes) override;
    void fsync(Handle handle) override;
    void release(Handle handle) override;
    void mkdir(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    void unlink(const std::string& path) override;
    void rmdir(const std::string& path) override;
    void truncate(const std::string& path, std::int64_t size) override;

private:
    std::string at(const std::string& path) const;
    Handle kept(Handle handle);

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::set<Handle> open_;
};

} // namespace conformance

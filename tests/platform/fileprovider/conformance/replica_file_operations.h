#pragma once

#include "file_operations.h"
#include "platform/fileprovider/host/replica.h"

#include <map>
#include <memory>
#include <mutex>

namespace conformance {

// The file operations on a replica in this process, failing with the errno the replica's mapping
// gives, as a mount would.
class ReplicaFileOperations final : public FileOperations {
public:
    explicit ReplicaFileOperations(platform::fileprovider::Replica& replica) : replica_(replica) {}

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
    std::pair<platform::fileprovider::ItemId, std::string> parentOf(const std::string& path);
    Handle keep(std::unique_ptr<platform::fileprovider::ReplicaHandle> handle);
    platform::fileprovider::ReplicaHandle& handle(Handle handle);

    platform::fileprovider::Replica& replica_;
    std::mutex mutex_;
    std::map<Handle, std::unique_ptr<platform::fileprovider::ReplicaHandle>> handles_;
    Handle next_ = 3;
};

} // namespace conformance

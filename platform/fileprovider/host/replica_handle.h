#pragma once

#include "platform/fileprovider/replica_item.h"
#include "platform/foundation/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform::fileprovider {

class ReplicaCore;

// An open file of the replica. It owns its descriptor on the item's content file and closes it when it
// goes: that is the release. Reads and writes go straight through the descriptor into the caller's
// buffer; the first write of each turn commits the item's pending mark before its bytes land. When the
// last writing handle of an item goes, its new contents are queued for the extension.
//
// A handle keeps reading what it opened: contents replaced meanwhile (a newer version fetched, the
// item deleted) do not change under it. Thread-safe for reads; writes of one handle from several
// threads at once are allowed, as pwrite allows them.
class ReplicaHandle {
public:
    ReplicaHandle(std::shared_ptr<ReplicaCore> core, ItemId item, foundation::UniqueFd fd, bool writable);
    ~ReplicaHandle();
    ReplicaHandle(const ReplicaHandle&) = delete;
    ReplicaHandle& operator=(const ReplicaHandle&) = delete;

    ItemId item() const { return item_; }
    int descriptor() const { return fd_.get(); }

    // Bytes read, fewer than the buffer holds only at the end of the file.
    std::size_t read(std::int64_t offset, std::span<char> buffer) const;
    // Throws EBADF on a handle opened for reading.
    std::size_t write(std::int64_t offset, std::span<const char> bytes);
    void truncate(std::int64_t size);
    // Makes the written contents durable here and queues them for the extension, while the handle
    // stays open.
    void fsync();
    // For the replica's own writes by path: the release leaves the changes pending without queueing
    // them.
    void leavePendingOnRelease() { queuesOnRelease_ = false; }
    // For tests: called on the writing thread once a write or truncation is marked, before its bytes
    // land, so a test can hold it there.
    void setBeforeBytesLand(std::function<void()> hook) { beforeBytesLand_ = std::move(hook); }

private:
    std::shared_ptr<ReplicaCore> core_;
    ItemId item_;
    foundation::UniqueFd fd_;
    bool writable_;
    // Set by writes on any thread, read by fsync on another.
    std::atomic<bool> written_ = false;
    bool queuesOnRelease_ = true;
    std::function<void()> beforeBytesLand_;
};

} // namespace platform::fileprovider

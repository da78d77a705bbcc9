#pragma once

#include "platform/fileprovider/host/replica_entry.h"
#include "platform/fileprovider/host/replica_handle.h"
#include "platform/fileprovider/host/would_wait_error.h"
#include "platform/foundation/instant.h"

#include <memory>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

class ReplicaCore;

// The changes a user makes, applied to the table first (each one committed before any byte of it is
// written or any file of it made, and files it drops removed only after), and answered by the numbers
// of the items whose changes are then to be sent. Capabilities of the items limit them (EACCES);
// names must be one path component (EINVAL) in UTF-8 (EILSEQ).
class LocalChanges {
public:
    explicit LocalChanges(ReplicaCore& core) : core_(core) {}

    enum class Removal { file, emptyFolder, anything };

    ReplicaEntry makeItem(ItemId parent, std::string_view name, bool isFolder);
    // POSIX rename: a file replaces a file, a folder an empty folder. A new file that was never sent,
    // renamed over a synced file, becomes that file's new contents: the original keeps its identifier
    // and place (an editor's safe save).
    std::vector<ItemId> rename(ItemId fromParent, std::string_view name, ItemId toParent,
                               std::string_view newName, bool noReplace);
    std::vector<ItemId> remove(ItemId parent, std::string_view name, Removal removal);
    ReplicaEntry resize(ItemId id, std::int64_t size);
    // A write by path: the pending mark, then the bytes.
    void writeBytes(ItemId id, std::int64_t offset, std::string_view bytes);
    ReplicaEntry setModificationDate(ItemId id, foundation::Instant date);
    // Drops the stored contents of a file, or of every file below a folder; EBUSY for contents with
    // unsynced changes or an open writer.
    void evict(ItemId id);

    std::unique_ptr<ReplicaHandle> open(const std::shared_ptr<ReplicaCore>& core, ItemId id, OpenMode mode,
                                        Waiting waiting = Waiting::allowed);
    // Called by a handle before its bytes land; commits the pending mark when it is not set yet, and
    // counts the write as under way until `finishWrite`, also when the mark was set already. The file
    // ends at `end` at least, or exactly when it is truncated. Counts nothing when it throws.
    void prepareWrite(ItemId id, std::int64_t end, bool truncating);
    // Called by a handle once the bytes of a prepared write landed or failed to.
    void finishWrite(ItemId id) noexcept;
    // Called by a handle's destructor.
    void release(ItemId id, bool writable, bool written, bool queue, int fd) noexcept;

private:
    ReplicaCore& core_;
};

} // namespace platform::fileprovider

#pragma once

#include "platform/fileprovider/host/replica_entry.h"
#include "platform/fileprovider/host/replica_handle.h"
#include "platform/fileprovider/host/would_wait_error.h"
#include "platform/foundation/instant.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::fileprovider {

class ReplicaCore;

// The changes a user makes, applied to the table first (each one committed before any byte of it is
// written or any file of it made, and files it drops removed only after), and answered by the numbers
// of the items whose changes are then to be sent. Capabilities of the items limit them (EACCES);
// names must be one path component (EINVAL) in UTF-8 (EILSEQ) of at most 255 bytes (ENAMETOOLONG),
// and no desktop trash folder at the drive's root (EACCES).
class LocalChanges {
public:
    explicit LocalChanges(ReplicaCore& core) : core_(core) {}

    enum class Removal { file, emptyFolder, anything };

    ReplicaEntry makeItem(ItemId parent, std::string_view name, bool isFolder);
    // POSIX rename: a file replaces a file, a folder an empty folder. An editor's save is a new version
    // of the original, which keeps its identifier and place: a new file renamed over it (one never
    // sent, or one made here within the save window and sent meanwhile, whose copy on the extension's
    // side is then deleted), or a new file that takes the name the original left within the save
    // window (the original then stays here as a new file under the name it moved to).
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
    // Called by a handle before its bytes land; commits the pending mark when it is not set yet. The
    // file ends at `end` at least, or exactly when it is truncated.
    void prepareWrite(ItemId id, std::int64_t end, bool truncating);
    // Called by a handle's destructor.
    void release(ItemId id, bool writable, bool written, bool queue, int fd) noexcept;

    // How long after a file was made here, or a synced file left its name, an editor's save may still
    // join them: this, or the settle delay when that is longer (a file still waiting to be sent is
    // part of a save under way).
    static constexpr std::chrono::seconds saveWindow{5};

private:
    using Clock = std::chrono::steady_clock;

    Clock::duration saveWindowNow() const;
    // A synced file that left a name; the change is held back for the settle delay.
    struct Departure {
        ItemId parent = noItem;
        std::string name;
        ItemId item = noItem;
        Clock::time_point at;
        // Its place had changed here before and was not sent yet: the extension has it elsewhere.
        bool placementPending = false;
    };

    // Table lock held exclusively.
    void forgetOldSaves();
    bool madeRecently(ItemId id) const;
    // The synced file that left the name within the save window and may be taken over by the
    // arriving file, with its departure; none otherwise.
    std::pair<ReplicaItem*, bool> departedFrom(ItemId parent, std::string_view name,
                                               const ReplicaItem& arriving);

    ReplicaCore& core_;
    // Guarded by the table lock.
    std::vector<Departure> departures_;
    std::unordered_map<ItemId, Clock::time_point> madeAt_;
};

} // namespace platform::fileprovider

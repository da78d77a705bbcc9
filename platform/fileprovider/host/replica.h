#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/host/extension_timeout_error.h"
#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_entry.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/replica_handle.h"
#include "platform/fileprovider/host/would_wait_error.h"
#include "platform/fileprovider/replicated_extension.h"
#include "platform/foundation/error.h"
#include "platform/foundation/progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

// The host's replica of one domain: the items the extension handed over, their contents in the
// domain's store, and the local changes on their way to the extension. It offers file-system-shaped
// operations for a mount to sit on, by item number (stable across restarts: the inode numbers) and
// by path ("/" the root, "/a/b" an item below it), and the framework's side: following the working
// set, suspension after notAuthenticated, user-visible paths and the global progress.
//
// Local changes apply here first and reach the extension as creations, modifications and deletions;
// an answer that is an error leaves them pending (or excluded, or suspends the domain), so the
// operation itself succeeds. Operations that need the extension to go on (listing a folder for the
// first time, reading contents not stored yet) throw its error. The failures are those of
// replica_error.h; `errnoFor` turns any of them into an errno.
//
// Thread-safe: any number of threads call at once. Reads of stored contents, listings of listed
// folders and look-ups never wait for a transfer of another item.
class Replica {
public:
    using Configuration = ReplicaConfiguration;

    Replica(Configuration configuration, std::shared_ptr<ReplicatedExtension> extension);
    ~Replica();
    Replica(const Replica&) = delete;
    Replica& operator=(const Replica&) = delete;

    // MARK: By item number, as a mount calls them. Changes are queued for the extension.

    // The root's number (rootItem), after its record was asked of the extension the first time.
    ItemId rootId();
    // With waiting refused, the four below throw WouldWaitError instead of waiting for the extension.

    // The child of a folder by name; lists the folder the first time.
    ReplicaEntry lookup(ItemId parent, std::string_view name, Waiting waiting = Waiting::allowed);
    ReplicaEntry attributes(ItemId id, Waiting waiting = Waiting::allowed);
    // The folder's children in name order; lists it the first time.
    std::vector<ReplicaEntry> list(ItemId folder, Waiting waiting = Waiting::allowed);
    // Fetches the contents first unless they are here (or `mode.truncate` empties them).
    std::unique_ptr<ReplicaHandle> open(ItemId file, OpenMode mode, Waiting waiting = Waiting::allowed);
    struct Created {
        ReplicaEntry entry;
        std::unique_ptr<ReplicaHandle> handle;
    };
    // A new empty file, open for writing; it reaches the extension after its last writer let go and
    // the settle delay passed.
    Created create(ItemId parent, std::string_view name);
    ReplicaEntry makeFolder(ItemId parent, std::string_view name);
    void rename(ItemId parent, std::string_view name, ItemId newParent, std::string_view newName,
                bool noReplace = false);
    void unlink(ItemId parent, std::string_view name);
    void removeFolder(ItemId parent, std::string_view name);
    ReplicaEntry setSize(ItemId id, std::int64_t size);
    ReplicaEntry setModificationDate(ItemId id, foundation::Instant date);
    void evict(ItemId id);
    // The same for the item the extension knows by this identifier; ENOENT for one the replica lacks.
    void evict(const ItemIdentifier& identifier);
    ReplicaStatistics statistics();
    // Told of what remote changes did to items a mount may have cached.
    void setChangeListener(ReplicaChangeListener listener);
    // Sends everything queued at once and waits for the answers.
    void drain();

    // MARK: By path. Changes other than new files and writes are sent at once.

    std::vector<ReplicaEntry> list(std::string_view path);
    ReplicaEntry stat(std::string_view path);
    std::string read(std::string_view path, std::int64_t offset, std::size_t size);
    // A new empty file that reaches the extension at its first flush.
    ReplicaEntry createFile(std::string_view path);
    // A new folder, sent to the extension at once.
    ReplicaEntry createFolder(std::string_view path);
    void write(std::string_view path, std::int64_t offset, std::string_view bytes);
    void truncate(std::string_view path, std::int64_t size);
    // Sends the item's pending changes (and those of new folders above it) to the extension.
    void flush(std::string_view path);
    // Renames and/or moves; an existing file at the destination is replaced by a file.
    void rename(std::string_view from, std::string_view to);
    // Deletes a file, or a folder with everything in it.
    void remove(std::string_view path);
    // Runs a custom action of the extension on the items at the paths.
    void performAction(const ActionIdentifier& action, const std::vector<std::string>& paths);
    ItemId resolve(std::string_view path);

    // MARK: The framework's side

    // One pass over the working set: sends pending local changes, then applies the changes since the
    // stored anchor (asking the current anchor the first time, listing the working set afresh when
    // the anchor expired). Failures are logged; the next pass tries again.
    void followWorkingSet();
    // The error that suspended the domain is resolved; answers whether the domain was suspended.
    bool resolveError(const foundation::Error& error);
    bool isSuspended() const;

    // The path of the item below the mount folder; throws foundation::Error noSuchItem for an item
    // the replica does not show.
    std::filesystem::path userVisibleUrl(const ItemIdentifier& identifier) const;
    std::shared_ptr<foundation::Progress> globalProgress(foundation::Progress::FileOperationKind kind) const;

    // Stops sending and makes the state durable; later operations throw foundation::Error
    // providerNotFound.
    void close();
    // The first half of close(), for before waiting on work under way: a pass over the change feed or
    // a round of downloads ends at its next step instead of running its course. close() must follow.
    void beginClosing();

private:
    std::pair<ItemId, std::string> resolveParent(std::string_view path);
    std::optional<ReplicaEntry> statListed(ItemId start, std::string_view path) const;
    void submitNow(const std::vector<ItemId>& ids);
    void queue(const std::vector<ItemId>& ids);

    std::shared_ptr<ReplicaCore> core_;
};

} // namespace platform::fileprovider

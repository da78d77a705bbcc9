#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/extension_timeout_error.h"
#include "platform/fileprovider/replica_item.h"
#include "platform/fileprovider/replica_store.h"
#include "platform/fileprovider/replicated_extension.h"
#include "platform/fileprovider/transfer_progress.h"
#include "platform/foundation/error.h"
#include "platform/foundation/progress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

enum class SyncState {
    synced,
    // Local changes wait for the extension (they are sent again on the next working-set signal).
    pending,
    // The extension refused to sync the item; it stays local.
    excluded,
};

// One item as the file-system-shaped operations report it.
struct ReplicaEntry {
    ItemIdentifier identifier;
    std::string filename;
    bool isFolder = false;
    std::int64_t size = 0;
    std::optional<foundation::Instant> creationDate;
    std::optional<foundation::Instant> contentModificationDate;
    ItemCapabilities capabilities;
    ContentType contentType = ContentType::data();
    bool isMaterialised = false;
    SyncState syncState = SyncState::synced;
};

// The host's replica of one domain: the items the extension handed over, their contents in the
// domain's store, and the local changes on their way to the extension. It offers file-system-shaped
// operations on paths ("/" is the domain's root, "/a/b" an item below it) for a mount to sit on, and
// the framework's side: following the working set, suspension after notAuthenticated, user-visible
// paths and the global progress.
//
// Local changes apply here first and reach the extension as creations, modifications and deletions;
// an answer that is an error leaves them pending (or excluded, or suspends the domain), so the
// operation itself succeeds. Operations that need the extension to go on (listing a folder for the
// first time, reading contents not stored yet) throw its error.
//
// Failures of the operations: std::system_error with a std::errc for local conditions (no such item,
// not a folder, exists, not permitted by the item's capabilities, invalid name), the extension's error
// as answered, ExtensionTimeoutError when no answer came within the call timeout, and
// foundation::Error notAuthenticated while the domain is suspended.
//
// Lock order: operationMutex_ before stateMutex_. operationMutex_ serialises every operation that
// reads or changes the item table together with the extension calls it makes; stateMutex_ is taken
// around each change of the table and by the readers that do not take operationMutex_ (user-visible
// paths), and is never held across an extension call.
class Replica {
public:
    struct Configuration {
        Domain domain;
        std::filesystem::path storeFolder;
        // Where the domain appears to the user; the user-visible URL of an item lies below it.
        std::filesystem::path mountFolder;
        // How long to wait for each answer of the extension; none waits as long as it takes.
        std::optional<std::chrono::milliseconds> callTimeout;
    };

    Replica(Configuration configuration, std::shared_ptr<ReplicatedExtension> extension);
    ~Replica();
    Replica(const Replica&) = delete;
    Replica& operator=(const Replica&) = delete;

    // File-system-shaped operations.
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

    // Persists the state; later operations throw foundation::Error providerNotFound.
    void close();

private:
    enum class Submission { create, modify, remove };
    struct ChangeAnswer;
    struct ListingAnswer;
    struct ChangesAnswer;

    // Lookups; operationMutex_ held.
    ReplicaItem* find(const ItemIdentifier& identifier);
    const ReplicaItem* find(const ItemIdentifier& identifier) const;
    ReplicaItem& root();
    ReplicaItem& resolve(std::string_view path);
    std::pair<ReplicaItem*, std::string> resolveParent(std::string_view path);
    ReplicaItem* visibleChild(const ReplicaItem& folder, std::string_view name);
    bool isInside(const ItemIdentifier& identifier, const ItemIdentifier& ancestor) const;
    std::vector<ItemIdentifier> subtree(const ItemIdentifier& identifier) const;
    bool subtreeHasUnsyncedChanges(const ItemIdentifier& identifier) const;
    ReplicaEntry entryFor(const ReplicaItem& item) const;

    // Extension calls; operationMutex_ held.
    void checkAvailable() const;
    void ensureListed(ReplicaItem& folder);
    void ensureCurrentContents(ReplicaItem& item);
    std::shared_ptr<Enumerator> enumeratorFor(const ItemIdentifier& container);
    ItemList enumerateAll(Enumerator& enumerator);
    std::optional<SyncAnchor> currentAnchor(Enumerator& enumerator);
    void refreshWorkingSet(Enumerator& enumerator);
    [[noreturn]] void failWith(std::exception_ptr error);

    // Answers applied to the table; operationMutex_ held.
    void applyRemoteItem(const Item& item);
    void updateFromRemote(ReplicaItem& record, const Item& item);
    void removeRemoteItem(const ItemIdentifier& identifier);
    void dropSubtree(const ItemIdentifier& identifier);
    ReplicaItem& rekey(const ItemIdentifier& from, const ItemIdentifier& to);
    void attach(ReplicaItem item);
    void moveTo(ReplicaItem& item, const ItemIdentifier& parent, const std::string& filename);
    void placeAsAnswered(ReplicaItem& record, const Item& answered);

    // Local changes; operationMutex_ held.
    ReplicaItem& makeLocalItem(std::string_view path, bool isFolder);
    void writeContents(ReplicaItem& item, const std::function<void(int fd)>& change);
    void removeItem(ReplicaItem& item);
    std::optional<ItemIdentifier> submit(const ItemIdentifier& identifier);
    std::optional<ItemIdentifier> submitCreate(const ItemIdentifier& identifier);
    std::optional<ItemIdentifier> submitModify(const ItemIdentifier& identifier);
    std::optional<ItemIdentifier> submitDelete(const ItemIdentifier& identifier);
    void submitPending();
    ChangeAnswer
    waitForChange(const std::function<std::shared_ptr<foundation::Progress>(ChangeCompletion)>& call,
                  TransferProgress* transfers, const char* name);
    void handleSubmissionError(const ItemIdentifier& identifier, Submission submission,
                               std::exception_ptr error);
    void suspend(const foundation::Error& error);

    void persist();
    ReplicaStore::State state() const;

    Configuration configuration_;
    std::shared_ptr<ReplicatedExtension> extension_;
    ReplicaStore store_;
    TransferProgress downloads_;
    TransferProgress uploads_;

    std::mutex operationMutex_;
    mutable std::mutex stateMutex_;
    std::map<ItemIdentifier, ReplicaItem> items_;
    std::map<ItemIdentifier, std::set<ItemIdentifier>> children_;
    std::optional<SyncAnchor> anchor_;
    std::atomic<bool> suspended_ = false;
    std::atomic<bool> closed_ = false;
};

} // namespace platform::fileprovider

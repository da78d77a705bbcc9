#pragma once

#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/host/extension_bridge.h"
#include "platform/fileprovider/host/flight.h"
#include "platform/fileprovider/host/item_table.h"
#include "platform/fileprovider/host/replica_entry.h"
#include "platform/fileprovider/host/would_wait_error.h"
#include "platform/fileprovider/replica_store.h"
#include "platform/foundation/error.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace platform::fileprovider {

class ContentFetcher;
class LocalChanges;
class Submitter;
class WorkingSetFollower;

struct ReplicaConfiguration {
    Domain domain;
    std::filesystem::path storeFolder;
    // Where the domain appears to the user; the user-visible URL of an item lies below it.
    std::filesystem::path mountFolder;
    // How long a call to the extension may go without progress; none waits as long as it takes.
    std::optional<std::chrono::milliseconds> callTimeout;
    // How long a new file waits after its last writer let go before its creation is sent, so that an
    // editor's temporary file renamed over the original becomes a new version of it.
    std::chrono::milliseconds settleDelay{0};
    // The first wait before a failed fetch of the same version is tried again; it doubles up to
    // 32 times this on each further failure.
    std::chrono::milliseconds fetchRetryDelay{2000};
};

// The state the replica's parts share: the item table behind one short lock, the store, the bridge
// to the extension and the per-item activity (calls under way, open handles). The parts (fetcher,
// submitter, working-set follower, handles and the façade) each live in their own file and work on
// it; none holds the table lock while the extension works.
//
// Lock order: mutex before the store's own lock; the listener's lock, the flights' locks and the
// submitter's queue lock are taken with no other held.
class ReplicaCore : public std::enable_shared_from_this<ReplicaCore> {
public:
    using Configuration = ReplicaConfiguration;

    // Calls under way and handles open for one item; guarded by the table lock. Items without any
    // have no entry.
    struct Activity {
        std::shared_ptr<Flight> fetch;
        std::shared_ptr<Flight> listing;
        std::shared_ptr<Flight> submission;
        std::shared_ptr<Flight> copying;
        // Local changes made while a submission was under way: they stay pending after its answer.
        ItemFields changedDuringSubmission;
        // The content file an upload reads; a writer opening meanwhile writes to a copy.
        std::string uploadingFile;
        int readers = 0;
        int writers = 0;
        // Writes and truncations between their pending mark and the landing of their bytes.
        int writesUnderWay = 0;
        // A remote update skipped while a writer was open: the item is read again when it closes.
        bool refreshWhenReleased = false;

        bool idle() const {
            return !fetch && !listing && !submission && !copying && readers == 0 && writers == 0 &&
                   writesUnderWay == 0 && uploadingFile.empty() && !refreshWhenReleased &&
                   changedDuringSubmission.isEmpty();
        }
    };

    // One locked step: what it writes is committed in one transaction while the lock is held; the
    // content files it drops are removed, and the changes it saw told to the listener, by `finish`
    // once the lock is released. Content files are thus removed only after the change that drops
    // them is committed.
    class Step {
    public:
        explicit Step(ReplicaCore& core) : core_(core), nextIdBefore_(core.table.nextId()) {}
        void write(const ReplicaItem& item) { written_.push_back(item.id); }
        void remove(ItemId id) { removed_.push_back(id); }
        void removeFileLater(std::string contentFile);
        void setAnchor(std::optional<SyncAnchor> anchor) { anchor_ = std::move(anchor); }
        void tell(ReplicaChange change) { changes_.push_back(std::move(change)); }
        // The folder is being listed for the first time: the children it gets are no change to it.
        void listFirst(ItemId folder) { firstListing_ = folder; }
        bool isFirstListingOf(ItemId folder) const { return folder == firstListing_; }
        // With the table lock held exclusively.
        void commit();
        // With no lock held.
        void finish();

    private:
        ReplicaCore& core_;
        ItemId nextIdBefore_;
        std::vector<ItemId> written_;
        std::vector<ItemId> removed_;
        std::optional<std::optional<SyncAnchor>> anchor_;
        std::vector<std::string> filesToRemove_;
        std::vector<ReplicaChange> changes_;
        ItemId firstListing_ = noItem;
    };

    // What the change feed delivered while a folder's listing was under way: the listing may answer the
    // folder as it was before, so these are applied again after it, in the feed's order.
    struct ListingUnderWay {
        ItemId folder = noItem;
        // An updated item, or (none) the deletion of `deleted`.
        std::vector<std::pair<std::shared_ptr<const Item>, ItemIdentifier>> feed;
    };

    ReplicaCore(Configuration configuration, std::shared_ptr<ReplicatedExtension> extension);
    ~ReplicaCore();
    ReplicaCore(const ReplicaCore&) = delete;
    ReplicaCore& operator=(const ReplicaCore&) = delete;

    const Configuration configuration;
    ExtensionBridge bridge;
    ReplicaStore store;

    // The table lock: shared by readers, exclusive for changes; held only for short steps.
    mutable std::shared_mutex mutex;
    ItemTable table;
    std::optional<SyncAnchor> anchor;
    std::unordered_map<ItemId, Activity> activities;
    std::vector<std::shared_ptr<ListingUnderWay>> listingsUnderWay;

    std::unique_ptr<ContentFetcher> fetcher;
    std::unique_ptr<LocalChanges> local;
    std::unique_ptr<Submitter> submitter;
    std::unique_ptr<WorkingSetFollower> follower;

    // Table lock held (any mode).
    const Activity* activityOf(ItemId id) const;
    // Table lock held exclusively.
    Activity& activityFor(ItemId id);
    void tidyActivity(ItemId id);
    // Local changes, calls or writers that a remote update must not overrun.
    bool isBusy(const ReplicaItem& item) const;
    ReplicaEntry entryFor(const ReplicaItem& item) const;
    const ItemIdentifier& identifierOf(ItemId id) const;

    // Throws providerNotFound once closed, notAuthenticated while suspended.
    void checkAvailable() const;
    // Suspends the domain when the error is notAuthenticated.
    void noteExtensionError(std::exception_ptr error);
    void suspend();
    bool resume();
    bool isSuspended() const { return suspended_; }
    bool isClosed() const { return closed_; }
    void markClosed() { closed_ = true; }

    // The root's record, asked of the extension the first time.
    void ensureRoot(Waiting waiting = Waiting::allowed);
    // Lists a folder through its enumerator the first time; a second caller joins a running listing.
    void ensureListed(ItemId folder, Waiting waiting = Waiting::allowed);
    // Lists a listed folder again: new children appear, children it no longer lists go unless they hold
    // local changes. For answers that say the extension made an item there (a conflict copy), after
    // markForListing.
    void relist(ItemId folder);
    // Until the folder is listed again it counts as never listed, in the store too: the item the
    // extension made there is known only to a listing, and a crash before the relist must not hide it
    // for good. Table lock held exclusively.
    void markForListing(Step& step, ItemId folder);

    // Whether the replica can show the item under this name: one valid path component that fits a local
    // name. An item left out is logged the first time only, as a folder's listings repeat; table lock
    // held exclusively.
    bool isShowable(const ItemIdentifier& identifier, const std::string& filename);
    // Answers applied to the table; table lock held exclusively. An item whose name cannot be shown is
    // left out, and goes if it was shown under another name.
    void applyRemoteItem(Step& step, const Item& item, std::vector<ItemId>* added = nullptr);
    void removeRemoteItem(Step& step, const ItemIdentifier& identifier);
    // `contentsAnswered`: the stored contents are the version the item names (a fetch's or an upload's
    // answer); otherwise stored contents of another version are dropped. `contentsSentHere`: the item
    // answers contents sent from here, so a new version of them keeps the date given here; any other
    // new version brings the extension's date.
    void updateFromRemote(Step& step, ReplicaItem& record, const Item& item, bool contentsAnswered = false,
                          bool contentsSentHere = false);
    void placeAsAnswered(Step& step, ReplicaItem& record, const Item& answered);
    // A remote change gave the folder an entry, took one away or renamed one: the date given here goes.
    void noteRemoteEntriesChanged(Step& step, ItemId folder);
    void dropSubtree(Step& step, ItemId id);
    // Drops an item the extension never had, with everything below it; items below that the extension
    // does have (moved in since) stay as hidden deletions under the root, answered in `toDelete`.
    void dropNeverSent(Step& step, ItemId id, std::vector<ItemId>& toDelete);
    // The item takes the identifier the extension answered; a record already holding it gives way. A
    // file with local changes the extension has not accepted (an edit, a rename) is another item: it
    // keeps its bytes as a new item (beside, when the answered item takes its name), answered here so
    // that its creation is sent.
    std::optional<ItemId> rekey(Step& step, ReplicaItem& record, const Item& answered);
    bool holdsLocalWork(const ReplicaItem& item) const;
    void keepAsNewItem(Step& step, ReplicaItem& item, const Item& answered);
    // "name (2).ext", or the next number free in the folder; the name is cut to leave room for the number.
    std::string freeNameBeside(ItemId folder, const std::string& filename);
    // A folder the extension no longer has while local work lies below it becomes a new folder again, to
    // be made there with that work; what lay below it and holds no local work goes. False, changing
    // nothing, when the record no longer holds that identifier.
    bool reviveFolder(Step& step, ItemId id, const ItemIdentifier& goneIdentifier);
    void markPending(Step& step, ReplicaItem& item, ItemFields fields);
    // The feed's changes as they are applied, noted for every listing under way; table lock held
    // exclusively.
    void noteFeedUpdate(const std::shared_ptr<const Item>& item);
    void noteFeedDeletion(const ItemIdentifier& identifier);
    // Applies remote items in short locked steps.
    void applyRemoteItems(const ItemList& items, std::optional<ItemId> listedFolder = std::nullopt);

    void setListener(ReplicaChangeListener listener);
    void tell(const std::vector<ReplicaChange>& changes);

private:
    // The identifiers and names of the items left out so far; table lock.
    std::set<std::pair<std::string, std::string>> leftOutNames_;

    // Table lock held exclusively.
    std::shared_ptr<ListingUnderWay> beginListing(ItemId folder);
    // Ends the listing; after one that was answered (`listed`), what the feed delivered meanwhile about
    // the folder's children is applied again over it.
    void endListing(const std::shared_ptr<ListingUnderWay>& listing, const ItemList* listed);

    std::atomic<bool> suspended_ = false;
    std::atomic<bool> closed_ = false;
    std::mutex listenerMutex_;
    ReplicaChangeListener listener_;
};

} // namespace platform::fileprovider

/*
 * Keeps the item table, the store and the extension's answers in agreement for one domain. Changes
 * run in a Step: the table is altered under the exclusive lock and the touched numbers noted,
 * commit() saves them, and after unlocking finish() deletes dropped content files and tells the
 * listener. Listings come in through applyRemoteItems() and applyRemoteItem(), which leave items
 * with local work alone. Feed changes noted while a folder is being listed are replayed when the
 * listing ends, so an older answer cannot undo them. Failed extension calls pass through
 * noteExtensionError(), which may suspend the domain.
 */
#include "platform/fileprovider/host/replica_core.h"

#include "platform/fileprovider/host/content_fetcher.h"
#include "platform/fileprovider/host/local_changes.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/submitter.h"
#include "platform/fileprovider/host/working_set_follower.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/uuid.h"

#include <algorithm>
#include <unordered_set>

namespace platform::fileprovider {
namespace {

using foundation::Error;
using foundation::FileProviderErrorCode;

// Items applied per locked step: long enough to commit efficiently, short enough that a reader
// never waits long for the table.
constexpr std::size_t itemsPerStep = 200;

// Remembers the conformance answer for each type by address, so callers must pass pointers that
// stay valid and stand for one type, as internedContentType() supplies. The map is allocated and
// not freed, which keeps it usable while other statics are destroyed at exit.
bool isDirectoryType(const ContentType* type) {
    static std::mutex mutex;
    static auto* known = new std::unordered_map<const ContentType*, bool>();
    std::lock_guard lock(mutex);
    auto it = known->find(type);
    if (it == known->end()) {
        it = known->emplace(type, type->conforms(ContentType::directory())).first;
    }
    return it->second;
}

// Turns capabilities into owner permission bits. A folder always has 0100 and gets 0400 for
// listing and 0200 for adding, so one that allows just listing is 0500. A file that allows just
// reading is 0400. New and excluded items get every bit.
std::uint32_t modeOf(const ReplicaItem& item) {
    bool local = item.isNew || item.excluded;
    auto allows = [&](ItemCapabilities capability) {
        return local || item.capabilities.contains(capability);
    };
    if (item.isFolder) {
        return 0100 | (allows(ItemCapabilities::allowsContentEnumerating) ? 0400 : 0) |
               (allows(ItemCapabilities::allowsAddingSubItems) ? 0200 : 0);
    }
    return (allows(ItemCapabilities::allowsReading) ? 0400 : 0) |
           (allows(ItemCapabilities::allowsWriting) ? 0200 : 0);
}

} // namespace

// MARK: Steps

void ReplicaCore::Step::removeFileLater(std::string contentFile) {
    // Files wait until finish() because the saved records may still name them until the commit
    // succeeds. An empty name means that the item has no stored contents.
    if (!contentFile.empty()) {
        filesToRemove_.push_back(std::move(contentFile));
    }
}

void ReplicaCore::Step::commit() {
    ReplicaStore::Changes changes;
    // Removal wins over writing and repeats collapse: with 5, 5 and 7 written and 7 removed, the
    // store gets 5 as written and 7 as removed.
    std::unordered_set<ItemId> removed(removed_.begin(), removed_.end());
    changes.removed.assign(removed.begin(), removed.end());
    std::unordered_set<ItemId> seen;
    for (ItemId id : written_) {
        if (removed.contains(id) || !seen.insert(id).second) {
            continue;
        }
        // The record is read at commit time, so an item noted early in the step is saved with its
        // final values. The pointers refer into the table, so the caller must hold the lock
        // through the commit.
        if (const ReplicaItem* item = core_.table.find(id)) {
            changes.written.push_back(item);
        }
    }
    changes.anchor = anchor_;
    // The next number is saved in the same commit as the items that used it up. Otherwise a
    // restart could hand out the number of an existing item again.
    if (core_.table.nextId() != nextIdBefore_) {
        changes.nextId = core_.table.nextId();
    }
    // The lists are emptied and the counter's base moved before the store is called, so a later
    // commit of this step carries just what was added after this one.
    written_.clear();
    removed_.clear();
    anchor_.reset();
    nextIdBefore_ = core_.table.nextId();
    try {
        core_.store.commit(changes);
    } catch (...) {
        // The files stay: nothing that drops them was written.
        filesToRemove_.clear();
        throw;
    }
}

// Runs after a successful commit and with the table unlocked, so deleting files holds up no reader
// and a listener can call back into the replica.
void ReplicaCore::Step::finish() {
    for (const auto& file : filesToRemove_) {
        core_.store.removeContentFile(file);
    }
    filesToRemove_.clear();
    if (!changes_.empty()) {
        core_.tell(changes_);
        changes_.clear();
    }
}

// MARK: Life

ReplicaCore::ReplicaCore(Configuration configuration_, std::shared_ptr<ReplicatedExtension> extension)
    : configuration(std::move(configuration_)),
      bridge(std::move(extension),
             ExtensionBridge::Options{configuration.callTimeout,
                                      ReplicaStore::temporaryFolder(configuration.storeFolder)}),
      store(configuration.storeFolder) {
    // The saved state fills the table before the helpers are built, since each of them receives
    // this core. The bridge and the store read `configuration` in the initialiser list, so it has
    // to stay declared ahead of them.
    ReplicaStore::State loaded = store.takeLoaded();
    anchor = std::move(loaded.anchor);
    table.load(std::move(loaded.items));
    table.setNextId(loaded.nextId);
    fetcher = std::make_unique<ContentFetcher>(*this);
    local = std::make_unique<LocalChanges>(*this);
    submitter = std::make_unique<Submitter>(*this);
    follower = std::make_unique<WorkingSetFollower>(*this);
}

ReplicaCore::~ReplicaCore() {
    // The helpers go in the reverse order of their creation, while the table, store and bridge
    // they reach through the core still exist.
    follower.reset();
    submitter.reset();
    local.reset();
    fetcher.reset();
}

// MARK: Activity

const ReplicaCore::Activity* ReplicaCore::activityOf(ItemId id) const {
    // Activities are guarded by the table's mutex. A shared lock is enough for this search, while
    // activityFor() may insert and so needs the exclusive one.
    auto it = activities.find(id);
    return it == activities.end() ? nullptr : &it->second;
}

ReplicaCore::Activity& ReplicaCore::activityFor(ItemId id) {
    return activities[id];
}

void ReplicaCore::tidyActivity(ItemId id) {
    auto it = activities.find(id);
    // Drops the entry once nothing is going on, so the map does not keep one for every item ever
    // touched. References obtained from activityFor() for this item are invalid afterwards.
    if (it != activities.end() && it->second.idle()) {
        activities.erase(it);
    }
}

bool ReplicaCore::isBusy(const ReplicaItem& item) const {
    // Busy means unsent changes, a submission under way or an open writer. Remote updates and
    // removals test this first, so they do not overwrite or delete what is being worked on here.
    if (item.hasUnsyncedChanges()) {
        return true;
    }
    const Activity* activity = activityOf(item.id);
    return activity != nullptr && (activity->submission || activity->writers > 0);
}

ReplicaEntry ReplicaCore::entryFor(const ReplicaItem& item) const {
    // Exclusion is tested first, so an excluded item with unsent changes shows as excluded and not
    // as pending.
    SyncState syncState = item.excluded               ? SyncState::excluded
                          : item.hasUnsyncedChanges() ? SyncState::pending
                                                      : SyncState::synced;
    return ReplicaEntry{
        .id = item.id,
        .identifier = item.identifier,
        .filename = item.filename,
        .isFolder = item.isFolder,
        .size = item.isFolder ? 0 : item.documentSize.value_or(0),
        .mode = modeOf(item),
        .creationDate = item.creationDate,
        .contentModificationDate = item.shownModificationDate(),
        .capabilities = item.capabilities,
        .contentType = &item.type(),
        .contentPolicy = item.contentPolicy,
        .isMaterialised = item.hasCurrentContents(),
        .syncState = syncState,
    };
}

// Answers a reference that may point into the table, so the caller must hold the lock while using
// it or copy it. The root is answered even before its record exists; an unknown number gives an
// empty identifier.
const ItemIdentifier& ReplicaCore::identifierOf(ItemId id) const {
    if (id == rootItem) {
        return ItemIdentifier::rootContainer;
    }
    static const ItemIdentifier none;
    const ReplicaItem* item = table.find(id);
    return item != nullptr ? item->identifier : none;
}

// MARK: Availability

void ReplicaCore::checkAvailable() const {
    // Closure is tested before suspension, so a domain that is both reports providerNotFound,
    // which signing in would not resolve.
    if (closed_) {
        throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
    }
    if (suspended_) {
        throw Error::fileProvider(FileProviderErrorCode::notAuthenticated);
    }
}

void ReplicaCore::noteExtensionError(std::exception_ptr error) {
    // Other errors leave the domain running; they concern the one call that failed.
    if (isFrameworkError(error, FileProviderErrorCode::notAuthenticated)) {
        suspend();
    }
}

void ReplicaCore::suspend() {
    // The exchange lets one thread see the change from false to true, so many calls failing
    // together write a single log line.
    if (!suspended_.exchange(true)) {
        hostLog().error("domain %{public}s suspended until its sign-in is resolved",
                        printableName(configuration.domain.identifier.rawValue));
    }
}

bool ReplicaCore::resume() {
    if (!suspended_.exchange(false)) {
        return false;
    }
    hostLog().notice("domain %{public}s resumed", printableName(configuration.domain.identifier.rawValue));
    return true;
}

// MARK: The root and folder listings

void ReplicaCore::ensureRoot(Waiting waiting) {
    {
        // A root already in the table is served before availability is checked, so a suspended or
        // closed core can still answer for it.
        std::shared_lock lock(mutex);
        if (table.find(rootItem) != nullptr) {
            return;
        }
    }
    checkAvailable();
    if (waiting == Waiting::refused) {
        throw WouldWaitError("the root is not here yet");
    }
    std::shared_ptr<const Item> item;
    try {
        item = bridge.item(ItemIdentifier::rootContainer);
    } catch (...) {
        noteExtensionError(std::current_exception());
        throw;
    }
    // The extension was asked without the lock, so another thread may have inserted the root
    // meanwhile. The second test under the exclusive lock makes the later answer go unused instead
    // of inserting twice.
    Step step(*this);
    {
        std::unique_lock lock(mutex);
        if (table.find(rootItem) == nullptr) {
            ReplicaItem root;
            root.id = rootItem;
            root.parent = noItem;
            root.identifier = ItemIdentifier::rootContainer;
            root.filename = configuration.domain.displayName;
            root.isFolder = true;
            // The record must be in the table before it is filled in, because updateFromRemote()
            // notes its number and commit() looks it up there.
            updateFromRemote(step, table.insert(std::move(root)), *item);
            step.commit();
        }
    }
    step.finish();
}

// Lets one thread ask the extension while others wanting the same folder wait on its Flight. A
// waiter then goes round the loop and judges by the table again, and may become the one who asks.
void ReplicaCore::ensureListed(ItemId folder, Waiting waiting) {
    while (true) {
        {
            std::shared_lock lock(mutex);
            const ReplicaItem* item = table.find(folder);
            if (item != nullptr && item->isFolder && (item->listed || item->isNew || item->excluded)) {
                return;
            }
        }
        std::shared_ptr<Flight> flight;
        bool mine = false;
        ItemIdentifier identifier;
        std::shared_ptr<ListingUnderWay> underWay;
        {
            std::unique_lock lock(mutex);
            // Tested again under the exclusive lock, because the listing may have finished between
            // the two locks.
            const ReplicaItem* item = table.find(folder);
            if (item == nullptr) {
                failWith(std::errc::no_such_file_or_directory, "no such folder");
            }
            if (!item->isFolder) {
                failWith(std::errc::not_a_directory, item->filename);
            }
            if (item->listed || item->isNew || item->excluded) {
                return;
            }
            if (waiting == Waiting::refused) {
                throw WouldWaitError("the folder is not listed yet");
            }
            Activity& activity = activityFor(folder);
            if (activity.listing) {
                flight = activity.listing;
            } else {
                // Availability matters just to the thread that will call the extension, so it is
                // checked before the flight is published. A throw here leaves no flight behind for
                // others to wait on.
                checkAvailable();
                flight = activity.listing = std::make_shared<Flight>();
                mine = true;
                identifier = item->identifier;
                // Recording starts under this lock, before the extension is asked, so no feed
                // change can fall between the listing's answer and the start of the record.
                underWay = beginListing(folder);
            }
        }
        if (!mine) {
            flight->join();
            continue;
        }
        std::exception_ptr error;
        ItemList listed;
        try {
            listed = bridge.listContainer(identifier);
            // Applying sits inside the try as well, so a store failure is also handed to the
            // flight and rethrown.
            applyRemoteItems(listed, folder);
        } catch (...) {
            error = std::current_exception();
            noteExtensionError(error);
        }
        // The recorded feed is replayed before the waiters are woken, so what they see includes
        // it. After a failure the null listing makes endListing() discard the record.
        endListing(underWay, error ? nullptr : &listed);
        {
            std::unique_lock lock(mutex);
            // The flight is taken out of the activity before it is finished. A woken waiter would
            // otherwise find the finished flight again and join it instead of starting a fresh
            // listing.
            activityFor(folder).listing.reset();
            tidyActivity(folder);
        }
        flight->finish(error);
        if (error) {
            std::rethrow_exception(error);
        }
        return;
    }
}

// Asks for a folder's children again and removes those no longer answered. With a, b and c here
// and a, c and d answered, d is added and b removed unless it is busy. Missing, new and excluded
// folders are passed over, as are files.
void ReplicaCore::relist(ItemId folder) {
    ItemIdentifier identifier;
    std::shared_ptr<ListingUnderWay> underWay;
    {
        std::unique_lock lock(mutex);
        const ReplicaItem* item = table.find(folder);
        if (item == nullptr || !item->isFolder || item->isNew || item->excluded) {
            return;
        }
        identifier = item->identifier;
        checkAvailable();
        underWay = beginListing(folder);
    }
    ItemList items;
    try {
        items = bridge.listContainer(identifier);
    } catch (...) {
        // The listing has to be unregistered on failure too, or feed changes would pile up in it
        // from then on.
        endListing(underWay, nullptr);
        noteExtensionError(std::current_exception());
        throw;
    }
    applyRemoteItems(items, folder);
    std::unordered_set<std::string> listed;
    for (const auto& item : items) {
        if (item) {
            listed.insert(item->itemIdentifier().rawValue);
        }
    }
    Step step(*this);
    {
        std::unique_lock lock(mutex);
        // Each child is looked up again by number, because removing an earlier one changes the
        // table. The busy test here covers the child; removeRemoteItem() tests everything below
        // it.
        for (ItemId child : table.allChildren(folder)) {
            const ReplicaItem* item = table.find(child);
            if (item != nullptr && !listed.contains(item->identifier.rawValue) && !isBusy(*item)) {
                removeRemoteItem(step, item->identifier);
            }
        }
        step.commit();
    }
    step.finish();
    // Comes after the removals so that recorded feed changes have the last word: a child created
    // after the listing was answered is brought back by the replay.
    endListing(underWay, &items);
}

void ReplicaCore::markForListing(Step& step, ItemId folder) {
    ReplicaItem* item = table.find(folder);
    // Clearing the flag makes the next ensureListed() ask again, while the known children stay in
    // the table. New and excluded folders are skipped because there is nothing remote to list for
    // them.
    if (item != nullptr && item->isFolder && item->listed && !item->isNew && !item->excluded) {
        item->listed = false;
        step.write(*item);
    }
}

// The caller must hold the exclusive lock, since the list of listings is shared with the feed's
// notes.
std::shared_ptr<ReplicaCore::ListingUnderWay> ReplicaCore::beginListing(ItemId folder) {
    auto listing = std::make_shared<ListingUnderWay>();
    listing->folder = folder;
    listingsUnderWay.push_back(listing);
    return listing;
}

void ReplicaCore::endListing(const std::shared_ptr<ListingUnderWay>& listing, const ItemList* listed) {
    std::unordered_set<std::string> identifiers;
    if (listed != nullptr) {
        for (const auto& item : *listed) {
            if (item) {
                identifiers.insert(item->itemIdentifier().rawValue);
            }
        }
    }
    Step step(*this);
    {
        std::unique_lock lock(mutex);
        // Unregistering and replaying happen under one lock, so a feed change is either in this
        // record or arrives after the replay.
        std::erase(listingsUnderWay, listing);
        // A copy: a deletion applied below may erase the folder's record.
        const ItemIdentifier folder = identifierOf(listing->folder);
        for (const auto& [item, deleted] : listing->feed) {
            // Only what the listing may have answered from before: the folder's children then and now.
            if (listed == nullptr) {
                break;
            }
            // The record is replayed in arrival order, so an item updated and then deleted ends up
            // deleted. A null item marks a deletion, which is applied whatever folder it was in.
            if (!item) {
                removeRemoteItem(step, deleted);
            } else if (item->parentItemIdentifier() == folder ||
                       identifiers.contains(item->itemIdentifier().rawValue)) {
                // If the listing named x here but the feed has since moved it elsewhere, its
                // parent no longer matches; the identifier set still catches it, and the move is
                // applied.
                applyRemoteItem(step, *item);
            }
        }
        step.commit();
    }
    step.finish();
}

void ReplicaCore::noteFeedUpdate(const std::shared_ptr<const Item>& item) {
    // Every listing under way records the update, whatever folder it concerns; endListing() sorts
    // out which ones matter to it.
    for (auto& listing : listingsUnderWay) {
        listing->feed.emplace_back(item, ItemIdentifier{});
    }
}

void ReplicaCore::noteFeedDeletion(const ItemIdentifier& identifier) {
    for (auto& listing : listingsUnderWay) {
        listing->feed.emplace_back(nullptr, identifier);
    }
}

// Applies items in steps of itemsPerStep, each with its own lock, commit and notifications: 450
// items make steps of 200, 200 and 50. An empty list still runs one step, so an empty folder is
// marked as listed too.
void ReplicaCore::applyRemoteItems(const ItemList& items, std::optional<ItemId> listedFolder) {
    std::size_t next = 0;
    ItemId firstListing = noItem;
    do {
        Step step(*this);
        {
            std::unique_lock lock(mutex);
            if (listedFolder && next == 0) {
                // The folder must be marked before its items are applied, because
                // applyRemoteItem() ignores items whose parent is not listed.
                if (ReplicaItem* folder = table.find(*listedFolder)) {
                    // Remembered across the steps, so that children arriving in a first listing do
                    // not count as remote changes to the folder. A folder that was already listed
                    // leaves noItem here.
                    firstListing = folder->listed ? noItem : folder->id;
                    folder->listed = true;
                    step.write(*folder);
                }
            }
            step.listFirst(firstListing);
            std::size_t end = std::min(items.size(), next + itemsPerStep);
            for (; next < end; ++next) {
                // Null entries are skipped, yet they count towards the step's size.
                if (items[next]) {
                    applyRemoteItem(step, *items[next]);
                }
            }
            step.commit();
        }
        step.finish();
    } while (next < items.size());
}

// MARK: Remote items

bool ReplicaCore::isShowable(const ItemIdentifier& identifier, const std::string& filename) {
    // Validity is judged before length, so an over-long name that is also invalid is logged as
    // invalid.
    bool valid = isValidPathComponent(filename);
    if (valid && fitsPathComponent(filename)) {
        return true;
    }
    // The set remembers each pair of identifier and name, so repeated listings log a refused name
    // once, while a rename to another bad name is logged again.
    if (leftOutNames_.emplace(identifier.rawValue, filename).second) {
        if (!valid) {
            hostLog().error("refused item name %{public}s: not a single path component",
                            printableName(filename));
        } else {
            hostLog().error("left out item %{public}s: its name is longer than %ld bytes",
                            printableName(filename), longestPathComponent);
        }
    }
    return false;
}

// Brings one remote item into the table: it updates, moves, adds, removes or ignores it. The
// caller holds the exclusive lock and commits the step. `added` receives the numbers of new
// records and not of updated ones.
void ReplicaCore::applyRemoteItem(Step& step, const Item& item, std::vector<ItemId>* added) {
    ItemIdentifier identifier = item.itemIdentifier();
    if (identifier == ItemIdentifier::rootContainer) {
        if (ReplicaItem* root = table.find(rootItem); root != nullptr && !isBusy(*root)) {
            updateFromRemote(step, *root, item);
        }
        return;
    }
    // These identifiers cannot stand for an ordinary item, so they must not become keys in the
    // table.
    if (identifier.rawValue.empty() || isSystemContainer(identifier)) {
        hostLog().error("refused item identifier %{public}s", printableName(identifier.rawValue));
        return;
    }
    std::string filename = item.filename();
    if (!isShowable(identifier, filename)) {
        // The item may have been shown under an earlier, usable name, so it is taken away rather
        // than left with a stale one.
        removeRemoteItem(step, identifier);
        return;
    }
    ItemIdentifier parentIdentifier = item.parentItemIdentifier();
    ReplicaItem* parent = parentIdentifier == ItemIdentifier::rootContainer ? table.find(rootItem)
                                                                            : table.find(parentIdentifier);
    // Children of unlisted folders are not kept: the folder's first listing will bring them.
    // Adding a few early would not make the folder complete.
    bool parentShown = parent != nullptr && parent->isFolder && parent->listed && !parent->deletePending;
    if (ReplicaItem* known = table.find(identifier)) {
        if (isBusy(*known)) {
            // The update is dropped for a busy item. Without unsent changes it is held by a writer
            // or a submission, so the flag records that a refresh is due.
            if (!known->hasUnsyncedChanges()) {
                activityFor(known->id).refreshWhenReleased = true;
            }
            return;
        }
        // An item moved to a folder not shown here disappears, as does one whose new parent lies
        // inside it, which would form a loop. Items holding local work are kept by
        // removeRemoteItem().
        if (!parentShown || table.isInside(parent->id, known->id)) {
            removeRemoteItem(step, identifier);
            return;
        }
        updateFromRemote(step, *known, item);
        if (known->parent != parent->id || known->filename != filename) {
            noteRemoteEntriesChanged(step, known->parent);
            noteRemoteEntriesChanged(step, parent->id);
            // The old place must be told before place() overwrites parent and filename, and the
            // new one after. Moving "x" in folder 5 to "y" in folder 8 tells (5, "x") and then (8,
            // "y").
            step.tell({ReplicaChange::Kind::name, known->id, known->parent, known->filename});
            table.place(*known, parent->id, filename);
            step.tell({ReplicaChange::Kind::name, known->id, known->parent, known->filename});
            step.write(*known);
        }
        return;
    }
    if (!parentShown) {
        return;
    }
    if (const ReplicaItem* holder = table.child(parent->id, filename); holder == nullptr || !holder->isNew) {
        // A name held by a new item here is that item's creation, seen before its answer.
        noteRemoteEntriesChanged(step, parent->id);
    }
    ReplicaItem record;
    record.id = table.allocateId();
    record.parent = parent->id;
    record.identifier = std::move(identifier);
    record.filename = std::move(filename);
    auto type = item.contentType();
    // An item without a type is taken for plain data, hence a file. Whether it is a folder is
    // settled here; updateFromRemote() does not change it later.
    record.contentType = internedContentType(type ? *type : ContentType::data());
    record.isFolder = isDirectoryType(record.contentType);
    ReplicaItem& inserted = table.insert(std::move(record));
    // Works on the inserted record, as `record` has been moved from. Its version is still blank,
    // and the update fills in the rest.
    updateFromRemote(step, inserted, item);
    step.tell({ReplicaChange::Kind::name, inserted.id, inserted.parent, inserted.filename});
    if (added != nullptr) {
        added->push_back(inserted.id);
    }
}

// Copies the extension's answer into a record. `contentsAnswered` keeps the stored file although
// the content version changed, and `contentsSentHere` keeps the locally set modification date.
void ReplicaCore::updateFromRemote(Step& step, ReplicaItem& record, const Item& item, bool contentsAnswered,
                                   bool contentsSentHere) {
    auto type = item.contentType();
    record.contentType = internedContentType(type              ? *type
                                             : record.isFolder ? ContentType::folder()
                                                               : ContentType::data());
    record.capabilities = item.capabilities();
    record.creationDate = item.creationDate();
    record.contentPolicy = item.contentPolicy();
    ItemVersion version = item.itemVersion();
    // While unsent contents are held here, their size, date and file stay as they are. Type,
    // capabilities, creation date, policy and version are taken over regardless.
    if (!record.hasLocalContents()) {
        auto size = item.documentSize();
        // Taken before the local date may be cleared, so the comparison below is between what was
        // shown and what will be shown.
        auto shownBefore = record.shownModificationDate();
        if (!record.isFolder && !contentsSentHere &&
            version.contentVersion != record.version.contentVersion) {
            // Someone else's contents: their date is the one to show.
            record.localModificationDate.reset();
        }
        record.contentModificationDate = item.contentModificationDate();
        if (size != record.documentSize || record.shownModificationDate() != shownBefore) {
            step.tell({ReplicaChange::Kind::attributes, record.id, record.parent, {}});
        }
        record.documentSize = size;
        if (!contentsAnswered && !record.isFolder &&
            version.contentVersion != record.version.contentVersion) {
            // A different content version makes the stored file stale, so the record lets go of it
            // and a later read has to fetch. The string is cleared explicitly because a moved-from
            // string has no defined value.
            step.removeFileLater(std::move(record.contentFile));
            record.contentFile.clear();
            step.tell({ReplicaChange::Kind::contents, record.id, record.parent, {}});
        }
    }
    // Set last, because the tests above compare the new content version with the old one.
    record.version = std::move(version);
    step.write(record);
}

// Follows the name and parent that the extension answered, where they differ from the local ones.
// An unknown parent, an unusable name, a loop or a name already taken leaves the item where it is.
void ReplicaCore::placeAsAnswered(Step& step, ReplicaItem& record, const Item& answered) {
    std::string filename = answered.filename();
    ItemIdentifier parentIdentifier = answered.parentItemIdentifier();
    ReplicaItem* parent = parentIdentifier == ItemIdentifier::rootContainer ? table.find(rootItem)
                                                                            : table.find(parentIdentifier);
    if (parent == nullptr || (parent->id == record.parent && filename == record.filename)) {
        return;
    }
    if (!parent->isFolder || !isValidPathComponent(filename) || !fitsPathComponent(filename) ||
        table.isInside(parent->id, record.id)) {
        return;
    }
    // Placing the record on a held name would give two items one name in a folder, so the local
    // name stays.
    if (ReplicaItem* holder = table.child(parent->id, filename); holder != nullptr && holder != &record) {
        return;
    }
    step.tell({ReplicaChange::Kind::name, record.id, record.parent, record.filename});
    table.place(record, parent->id, filename);
    step.tell({ReplicaChange::Kind::name, record.id, record.parent, record.filename});
    step.write(record);
}

void ReplicaCore::removeRemoteItem(Step& step, const ItemIdentifier& identifier) {
    ReplicaItem* known = table.find(identifier);
    if (known == nullptr || known->id == rootItem) {
        return;
    }
    // One busy item anywhere below keeps the whole subtree: deleting a folder of a hundred synced
    // files and one edited file removes nothing here.
    for (ItemId id : table.subtree(known->id)) {
        const ReplicaItem* each = table.find(id);
        if (each != nullptr && isBusy(*each)) {
            hostLog().notice("kept %{public}s: it holds local changes", printableName(known->filename));
            return;
        }
    }
    // Must come before the drop, which erases the record that `known` points to.
    noteRemoteEntriesChanged(step, known->parent);
    dropSubtree(step, known->id);
}

// Someone else changed the folder's entries, so a date set by local changes gives way to the
// extension's. A first listing merely reveals entries that were already there and leaves the date
// alone.
void ReplicaCore::noteRemoteEntriesChanged(Step& step, ItemId folder) {
    ReplicaItem* record = table.find(folder);
    if (record == nullptr || !record->localModificationDate || step.isFirstListingOf(folder)) {
        return;
    }
    record->localModificationDate.reset();
    step.write(*record);
    step.tell({ReplicaChange::Kind::attributes, record->id, record->parent, {}});
}

void ReplicaCore::dropSubtree(Step& step, ItemId id) {
    const ReplicaItem* top = table.find(id);
    if (top == nullptr || id == rootItem) {
        return;
    }
    // The listener hears of the top name alone, while the record still exists; the items below are
    // not told one by one.
    step.tell({ReplicaChange::Kind::name, top->id, top->parent, top->filename});
    // The numbers are collected before anything is erased, then worked off from the back. Each is
    // looked up again, since records vanish during the loop.
    auto all = table.subtree(id);
    for (auto each = all.rbegin(); each != all.rend(); ++each) {
        if (ReplicaItem* item = table.find(*each)) {
            step.removeFileLater(item->contentFile);
            step.remove(item->id);
            table.erase(item->id);
        }
        // Done after the erase and even without a record. An activity that is not idle stays until
        // whoever runs it finishes.
        tidyActivity(*each);
    }
}

// Drops a folder but saves the items below it that the extension may know, adding them to
// `toDelete` so that each can be deleted there. With a never-sent a.txt and a synced b.txt inside,
// a.txt just goes and b.txt is listed.
void ReplicaCore::dropNeverSent(Step& step, ItemId id, std::vector<ItemId>& toDelete) {
    for (ItemId each : table.subtree(id)) {
        ReplicaItem* item = table.find(each);
        if (item == nullptr || each == id) {
            continue;
        }
        const Activity* activity = activityOf(each);
        // An attempted creation may have arrived even if no answer came back, so it does not count
        // as never sent. A submission under way is treated likewise.
        bool neverSent = (item->isNew && !item->createAttempted) || item->excluded;
        if (!neverSent || (activity != nullptr && activity->submission)) {
            item->deletePending = true;
            // Moved under the root because the folder's record is about to be erased. The pending
            // deletion marks the item as gone, and dropSubtree() no longer finds it in the
            // subtree.
            table.place(*item, rootItem, item->filename);
            step.write(*item);
            toDelete.push_back(each);
        }
    }
    dropSubtree(step, id);
}

// Gives a record the identifier that the extension answered, settling any clash with another
// record that already has it. Answers the number of an item that was kept as a new file, so the
// caller can see that it needs sending, or nothing.
std::optional<ItemId> ReplicaCore::rekey(Step& step, ReplicaItem& record, const Item& answered) {
    ItemIdentifier identifier = answered.itemIdentifier();
    if (record.identifier == identifier) {
        return std::nullopt;
    }
    std::optional<ItemId> kept;
    if (ReplicaItem* existing = table.find(identifier); existing != nullptr && existing != &record) {
        if (holdsLocalWork(*existing)) {
            // The other record has unsent contents that exist nowhere else, so it gives up the key
            // and lives on under a new one.
            keepAsNewItem(step, *existing, answered);
            kept = existing->id;
        } else {
            // The same item, seen in a listing while its creation was under way.
            for (ItemId child : table.allChildren(existing->id)) {
                if (ReplicaItem* moved = table.find(child)) {
                    // The children move over before the duplicate is erased, so none is left
                    // pointing to a parent that no longer exists.
                    table.place(*moved, record.id, moved->filename);
                    step.write(*moved);
                }
            }
            step.tell({ReplicaChange::Kind::name, existing->id, existing->parent, existing->filename});
            step.removeFileLater(existing->contentFile);
            step.remove(existing->id);
            table.erase(existing->id);
        }
    }
    // By now the other record was erased or given another key, so two records never share this
    // identifier.
    table.setIdentifier(record, identifier);
    step.write(record);
    return kept;
}

bool ReplicaCore::holdsLocalWork(const ReplicaItem& item) const {
    // True for a file whose unsent contents are stored here. Folders, excluded items and items
    // awaiting deletion have no bytes to rescue.
    return !item.isFolder && !item.deletePending && !item.excluded && item.hasUnsyncedChanges() &&
           !item.contentFile.empty();
}

// Turns a known item into one that was never sent: a random identifier, no version, no attempts
// and no pending fields. The next submission then creates it whole instead of modifying an item
// that is no longer its own.
void ReplicaCore::keepAsNewItem(Step& step, ReplicaItem& item, const Item& answered) {
    std::string before = item.filename;
    table.setIdentifier(item, ItemIdentifier{foundation::Uuid::random().uuidString()});
    item.isNew = true;
    item.createAttempted = false;
    item.uploadAttempted = false;
    item.pendingFields = ItemFields{};
    item.version = ItemVersion{};
    ItemIdentifier answeredParent = answered.parentItemIdentifier();
    const ReplicaItem* parent =
        answeredParent == ItemIdentifier::rootContainer ? table.find(rootItem) : table.find(answeredParent);
    if (parent != nullptr && parent->id == item.parent && answered.filename() == item.filename) {
        // The other item takes this name there: these bytes move aside rather than clash with it.
        step.tell({ReplicaChange::Kind::name, item.id, item.parent, item.filename});
        // Both names are told because the file visibly moves: listeners first hear of the old
        // name, then of the free one.
        table.place(item, item.parent, freeNameBeside(item.parent, item.filename));
        step.tell({ReplicaChange::Kind::name, item.id, item.parent, item.filename});
    }
    step.write(item);
    hostLog().error("the extension handed the key of %{public}s to another item; its local changes are kept "
                    "and sent as the new file %{public}s",
                    printableName(before), printableName(item.filename));
}

// Finds an unused name by numbering from 2: "report.txt" becomes "report (2).txt", then "report
// (3).txt", and "a.tar.gz" becomes "a.tar (2).gz".
std::string ReplicaCore::freeNameBeside(ItemId folder, const std::string& filename) {
    std::size_t dot = filename.rfind('.');
    // A leading dot starts a name, not an ending, so ".profile" becomes ".profile (2)". An ending
    // longer than half the limit is treated as part of the name, so that shortening can cut it.
    if (dot == 0 || dot == std::string::npos || filename.size() - dot > longestPathComponent / 2) {
        dot = filename.size();
    }
    std::string_view stem = std::string_view(filename).substr(0, dot);
    for (int number = 2;; ++number) {
        // The number goes in whole: what does not fit is cut from the name before it.
        std::string ending = " (" + std::to_string(number) + ")" + filename.substr(dot);
        std::string candidate = cutToFit(stem, ending.size()) + ending;
        // Hidden items are asked about too, so the candidate does not collide with a name that
        // child() does not show.
        if (isValidPathComponent(candidate) && table.child(folder, candidate) == nullptr &&
            table.hiddenNamed(folder, candidate).empty()) {
            return candidate;
        }
    }
}

// Makes a folder deleted on the other side new again, so that the local work inside still has a
// parent. Answers false when the folder is no longer the one that vanished, for example because it
// has since received another identifier.
bool ReplicaCore::reviveFolder(Step& step, ItemId id, const ItemIdentifier& goneIdentifier) {
    ReplicaItem* folder = table.find(id);
    if (folder == nullptr || id == rootItem || !folder->isFolder || folder->isNew || folder->deletePending ||
        folder->identifier != goneIdentifier) {
        return false;
    }
    hostLog().notice("%{public}s is made again: it was deleted there while it held local changes",
                     printableName(folder->filename));
    // The old identifier is gone on the other side, so the folder takes a fresh one and is reset
    // to a creation not yet attempted.
    table.setIdentifier(*folder, ItemIdentifier{foundation::Uuid::random().uuidString()});
    folder->isNew = true;
    folder->createAttempted = false;
    folder->pendingFields = ItemFields{};
    folder->version = ItemVersion{};
    step.write(*folder);
    // What went with it and holds nothing of ours goes here too.
    for (ItemId child : table.allChildren(id)) {
        // Each child is judged with everything below it. A synced file is dropped, an edited one
        // stays, and a subfolder with one edited file stays whole, synced files included.
        bool holdsWork = false;
        for (ItemId each : table.subtree(child)) {
            const ReplicaItem* item = table.find(each);
            holdsWork = holdsWork || (item != nullptr && isBusy(*item));
        }
        if (!holdsWork) {
            dropSubtree(step, child);
        }
    }
    return true;
}

void ReplicaCore::markPending(Step& step, ReplicaItem& item, ItemFields fields) {
    // Fields add up until they are sent: a rename followed by a write leaves both pending.
    item.pendingFields |= fields;
    if (auto it = activities.find(item.id); it != activities.end() && it->second.submission) {
        // A submission under way began before this change, so the fields are noted separately as
        // well. Its end can then tell what it covered from what still has to go.
        it->second.changedDuringSubmission |= fields;
    }
    step.write(item);
}

// MARK: Listener

void ReplicaCore::setListener(ReplicaChangeListener listener) {
    // The listener has its own mutex, so setting it does not wait for work on the table.
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

void ReplicaCore::tell(const std::vector<ReplicaChange>& changes) {
    ReplicaChangeListener listener;
    {
        // The listener is copied and then called without the lock, so it may itself call
        // setListener(). A call already under way can still reach the old listener after it was
        // replaced.
        std::lock_guard lock(listenerMutex_);
        listener = listener_;
    }
    if (listener) {
        listener(changes);
    }
}

} // namespace platform::fileprovider

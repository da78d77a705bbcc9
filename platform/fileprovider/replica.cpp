/*
 * Keeps a local table of the items an extension provides and turns file operations on paths into
 * changes of that table and calls to the extension. Paths are resolved folder by folder, with
 * listings and contents fetched on first need. Local changes are marked on the record, submitted
 * in a separate step, and the extension's answer is merged back into the record. The file
 * operations hold operationMutex_ for their whole length, waits for the extension included, while
 * stateMutex_ is held just for edits of the records, so that userVisibleUrl can read them during a
 * long call.
 */
#include "platform/fileprovider/replica.h"

#include "platform/fileprovider/completion.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/random_name.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using foundation::Error;
using foundation::FileProviderErrorCode;
using foundation::Progress;
using foundation::UniqueFd;

[[noreturn]] void fail(std::errc code, std::string_view what) {
    throw std::system_error(std::make_error_code(code), std::string(what));
}

// "/" gives no components and "/a/b" gives "a" and "b". A doubled or trailing slash yields an
// empty name, which is refused like "." and "..", so a path can neither climb nor name the same
// item in two ways.
std::vector<std::string> splitPath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        fail(std::errc::invalid_argument, "a replica path starts with \"/\"");
    }
    std::vector<std::string> components;
    if (path == "/") {
        return components;
    }
    path.remove_prefix(1);
    while (true) {
        size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!isValidPathComponent(name)) {
            hostLog().error("refused local name %{public}s: not a single path component",
                            printableName(name));
            fail(std::errc::invalid_argument, "not a single path component");
        }
        components.emplace_back(name);
        if (slash == std::string_view::npos) {
            return components;
        }
        path.remove_prefix(slash + 1);
    }
}

// Rethrowing is the way to look at what an exception_ptr holds. An exception of another type gives
// an empty result, which callers treat as having no framework code. The pointer must not be null,
// since rethrowing a null one is undefined.
std::optional<Error> frameworkError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& framework) {
        return framework;
    } catch (...) {
        return std::nullopt;
    }
}

bool isError(std::exception_ptr error, FileProviderErrorCode code) {
    auto framework = frameworkError(error);
    return framework && framework->is(code);
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isSystemContainer(const ItemIdentifier& identifier) {
    return identifier == ItemIdentifier::workingSet || identifier == ItemIdentifier::trashContainer;
}

// A missing type counts as not being a folder, so such an item from the extension is recorded as a
// file.
bool isFolderType(const std::optional<ContentType>& type) {
    return type && type->conforms(ContentType::directory());
}

// What the platform would call an item made here: a folder with the extension of a package or bundle
// is that package, any other folder a folder; a file has the type of its extension.
ContentType localContentType(const std::string& name, bool isFolder) {
    std::string extension = pathExtension(name);
    if (isFolder) {
        // An extension that yields no type or just a dynamic one says nothing about a package, so
        // the folder stays a plain folder.
        auto type = ContentType::fromFilenameExtension(extension, ContentType::directory());
        return type && !type->isDynamic() ? *type : ContentType::folder();
    }
    return ContentType::fromFilenameExtension(extension).value_or(ContentType::data());
}

// The capabilities come from the extension. An item it has not created yet, or one excluded from
// sync, lives on this side alone and is therefore not held to them.
void requireCapability(const ReplicaItem& item, ItemCapabilities capability) {
    if (!item.isNew && !item.excluded && !item.capabilities.contains(capability)) {
        fail(std::errc::permission_denied, "the item does not allow this");
    }
}

// Whether the replica can show an answered item under this name and parent.
bool canShowAt(const ReplicaItem* parent, const std::string& filename) {
    if (!isValidPathComponent(filename)) {
        hostLog().error("refused item name %{public}s: not a single path component", printableName(filename));
        return false;
    }
    return parent != nullptr && parent->isFolder;
}

// Gathers one page of a listing, which may arrive in several calls and on another thread, hence
// the mutex. Finishing moves the gathered items into the completion that enumerateAll waits on, so
// an observer serves a single page.
class ListingObserver final : public EnumerationObserver {
public:
    struct Answer {
        ItemList items;
        std::optional<Page> nextPage;
        std::exception_ptr error;
    };

    void didEnumerateItems(ItemList items) override {
        std::lock_guard lock(mutex_);
        items_.insert(items_.end(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override {
        std::lock_guard lock(mutex_);
        completion.deliver(Answer{std::move(items_), std::move(nextPage), nullptr});
    }
    void finishEnumeratingWithError(std::exception_ptr error) override {
        // The items gathered so far are not passed on, so a listing that fails midway is not taken
        // for a complete one.
        completion.deliver(Answer{{}, std::nullopt, error});
    }

    Completion<Answer> completion;

private:
    std::mutex mutex_;
    ItemList items_;
};

// Gathers one batch of changes in the way ListingObserver gathers a page. The anchor is delivered
// together with the batch it closes, so that followWorkingSet can apply the changes first and move
// its anchor afterwards.
class ChangeCollector final : public ChangeObserver {
public:
    struct Answer {
        ItemList updated;
        std::vector<ItemIdentifier> deleted;
        SyncAnchor anchor;
        bool moreComing = false;
        std::exception_ptr error;
    };

    void didUpdateItems(std::vector<std::shared_ptr<const Item>> updatedItems) override {
        std::lock_guard lock(mutex_);
        updated_.insert(updated_.end(), updatedItems.begin(), updatedItems.end());
    }
    void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> deletedItemIdentifiers) override {
        std::lock_guard lock(mutex_);
        deleted_.insert(deleted_.end(), deletedItemIdentifiers.begin(), deletedItemIdentifiers.end());
    }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        std::lock_guard lock(mutex_);
        completion.deliver(
            Answer{std::move(updated_), std::move(deleted_), std::move(anchor), moreComing, nullptr});
    }
    void finishEnumeratingWithError(std::exception_ptr error) override {
        completion.deliver(Answer{{}, {}, {}, false, error});
    }

    Completion<Answer> completion;

private:
    std::mutex mutex_;
    ItemList updated_;
    std::vector<ItemIdentifier> deleted_;
};

} // namespace

// What came of a creation or modification. waitForChange also puts a thrown exception or a timeout
// into error, so the submitting functions have one place to test.
struct Replica::ChangeAnswer {
    std::shared_ptr<const Item> item = nullptr;
    ItemFields stillPendingFields = ItemFields{};
    bool shouldFetchContent = false;
    std::exception_ptr error;
};

// Loads the saved records, so that changes left pending by an earlier run are known again. attach
// rebuilds children_ from each record's parent, and it does not matter whether a child or its
// parent comes first.
Replica::Replica(Configuration configuration, std::shared_ptr<ReplicatedExtension> extension)
    : configuration_(std::move(configuration)), extension_(std::move(extension)),
      store_(configuration_.storeFolder) {
    ReplicaStore::State loaded = store_.load();
    anchor_ = std::move(loaded.anchor);
    for (auto& item : loaded.items) {
        attach(std::move(item));
    }
}

Replica::~Replica() {
    // A closed replica was saved by close and is not saved a second time. persist catches the
    // exceptions of a failed save, which would otherwise end the process when leaving a
    // destructor.
    if (!closed_) {
        std::lock_guard lock(operationMutex_);
        persist();
    }
}

void Replica::close() {
    // The lock waits for the operation under way. Once closed_ is set, checkAvailable refuses
    // calls to the extension and submit leaves changes where they are.
    std::lock_guard lock(operationMutex_);
    persist();
    closed_ = true;
}

// MARK: Lookups

ReplicaItem* Replica::find(const ItemIdentifier& identifier) {
    // Records sit in a node container, so the pointer survives insertions and ends only with the
    // erasure of its record. A submission can erase records, which is why callers keep the
    // identifier and look the item up again afterwards.
    auto it = items_.find(identifier);
    return it == items_.end() ? nullptr : &it->second;
}

const ReplicaItem* Replica::find(const ItemIdentifier& identifier) const {
    auto it = items_.find(identifier);
    return it == items_.end() ? nullptr : &it->second;
}

// The root is asked of the extension once and then kept with the other records. It is shown under
// the domain's display name, whatever name the extension answers.
ReplicaItem& Replica::root() {
    if (ReplicaItem* known = find(ItemIdentifier::rootContainer)) {
        return *known;
    }
    checkAvailable();
    using Answer = std::pair<std::shared_ptr<const Item>, std::exception_ptr>;
    Completion<Answer> completion;
    auto progress =
        extension_->item(ItemIdentifier::rootContainer, Request{}, [completion](auto item, auto error) {
            completion.deliver({item, error});
        });
    auto [item, error] = completion.wait(configuration_.callTimeout, "the root item");
    if (error) {
        failWith(error);
    }
    if (!item) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    ReplicaItem record;
    record.identifier = ItemIdentifier::rootContainer;
    // The root is its own parent, so a walk upwards has to stop at the root identifier; waiting
    // for a missing parent would never end it.
    record.parent = ItemIdentifier::rootContainer;
    record.filename = configuration_.domain.displayName;
    record.isFolder = true;
    updateFromRemote(record, *item);
    attach(std::move(record));
    persist();
    return *find(ItemIdentifier::rootContainer);
}

// For "/a/b" the root is listed to find "a", then "a" is listed to find "b". The last item itself
// is not listed here, which is why list and resolveParent call ensureListed on the result.
ReplicaItem& Replica::resolve(std::string_view path) {
    ReplicaItem* current = &root();
    for (const auto& name : splitPath(path)) {
        if (!current->isFolder) {
            fail(std::errc::not_a_directory, path);
        }
        ensureListed(*current);
        current = visibleChild(*current, name);
        if (current == nullptr) {
            fail(std::errc::no_such_file_or_directory, path);
        }
    }
    return *current;
}

// The last component need not exist: for "/a/b/c" this gives the folder "/a/b" and the name "c".
// The folder is listed before returning, since visibleChild could not otherwise tell whether the
// name is taken.
std::pair<ReplicaItem*, std::string> Replica::resolveParent(std::string_view path) {
    auto components = splitPath(path);
    if (components.empty()) {
        fail(std::errc::invalid_argument, "the root has no parent");
    }
    std::string name = components.back();
    std::string parentPath = "/";
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        parentPath += (i == 0 ? "" : "/") + components[i];
    }
    ReplicaItem& parent = resolve(parentPath);
    if (!parent.isFolder) {
        fail(std::errc::not_a_directory, parentPath);
    }
    ensureListed(parent);
    return {&parent, name};
}

ReplicaItem* Replica::visibleChild(const ReplicaItem& folder, std::string_view name) {
    auto children = children_.find(folder.identifier);
    if (children == children_.end()) {
        return nullptr;
    }
    for (const auto& identifier : children->second) {
        ReplicaItem* child = find(identifier);
        // An item waiting for its deletion to be sent is passed over, so its name is free at once
        // for a new item.
        if (child != nullptr && !child->deletePending && child->filename == name) {
            return child;
        }
    }
    return nullptr;
}

// An item counts as inside itself, so one call covers both "the same folder" and "somewhere below
// it". The step limit ends the walk should the parents form a ring; an unknown identifier is
// inside nothing.
bool Replica::isInside(const ItemIdentifier& identifier, const ItemIdentifier& ancestor) const {
    const ReplicaItem* current = find(identifier);
    for (size_t steps = 0; current != nullptr && steps <= items_.size(); ++steps) {
        if (current->identifier == ancestor) {
            return true;
        }
        if (current->identifier == ItemIdentifier::rootContainer) {
            return false;
        }
        current = find(current->parent);
    }
    return false;
}

std::vector<ItemIdentifier> Replica::subtree(const ItemIdentifier& identifier) const {
    std::vector<ItemIdentifier> all{identifier};
    // The vector serves as its own queue: children are appended behind the items still to visit,
    // so a parent comes before what it holds. An index is used because the insertion can
    // reallocate and would invalidate iterators.
    for (size_t next = 0; next < all.size(); ++next) {
        auto children = children_.find(all[next]);
        if (children != children_.end()) {
            all.insert(all.end(), children->second.begin(), children->second.end());
        }
    }
    return all;
}

bool Replica::subtreeHasUnsyncedChanges(const ItemIdentifier& identifier) const {
    for (const auto& each : subtree(identifier)) {
        const ReplicaItem* item = find(each);
        if (item != nullptr && item->hasUnsyncedChanges()) {
            return true;
        }
    }
    return false;
}

ReplicaEntry Replica::entryFor(const ReplicaItem& item) const {
    bool current = item.hasCurrentContents();
    std::int64_t size = item.documentSize.value_or(0);
    // Once the contents are held, the local file gives the size, because local writes change it.
    // Before that the size reported by the extension stands, or 0 if it gave none.
    if (current) {
        size = files::fileSize(store_.contentPath(*item.contentFile)).value_or(size);
    }
    SyncState syncState = item.excluded               ? SyncState::excluded
                          : item.hasUnsyncedChanges() ? SyncState::pending
                                                      : SyncState::synced;
    return ReplicaEntry{
        .identifier = item.identifier,
        .filename = item.filename,
        .isFolder = item.isFolder,
        .size = item.isFolder ? 0 : size,
        .creationDate = item.creationDate,
        .contentModificationDate = item.contentModificationDate,
        .capabilities = item.capabilities,
        .contentType = item.contentType,
        .isMaterialised = current,
        .syncState = syncState,
    };
}

// MARK: Extension calls

void Replica::checkAvailable() const {
    // Guards the paths that need an answer from the extension to go on. submit tests the same two
    // flags itself, because a local change can simply stay pending instead of failing.
    if (closed_) {
        throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
    }
    if (suspended_) {
        throw Error::fileProvider(FileProviderErrorCode::notAuthenticated);
    }
}

// Never returns, and callers rely on that. A sign-in error suspends the domain before it is passed
// on; other errors are rethrown as they came. The pointer must not be null.
void Replica::failWith(std::exception_ptr error) {
    if (auto framework = frameworkError(error);
        framework && framework->is(FileProviderErrorCode::notAuthenticated)) {
        suspend(*framework);
    }
    std::rethrow_exception(error);
}

void Replica::suspend(const Error&) {
    // The exchange lets just the call that changes the flag write the log line, however many calls
    // fail while the domain is suspended.
    if (!suspended_.exchange(true)) {
        hostLog().error("domain %{public}s suspended until its sign-in is resolved",
                        printableName(configuration_.domain.identifier.rawValue));
    }
}

bool Replica::resolveError(const Error& error) {
    // Only a sign-in error lifts the suspension, and only the call that really ended it returns
    // true. operationMutex_ is not taken, so this does not wait for a running call. Pending
    // changes are not sent from here; followWorkingSet picks them up when it next runs.
    if (!error.is(FileProviderErrorCode::notAuthenticated) || !suspended_.exchange(false)) {
        return false;
    }
    hostLog().notice("domain %{public}s resumed", printableName(configuration_.domain.identifier.rawValue));
    return true;
}

bool Replica::isSuspended() const {
    return suspended_;
}

// An exception of the extension goes through failWith, so that a sign-in error suspends the domain
// here too, and a null enumerator becomes noSuchItem. The caller has to invalidate what it gets.
std::shared_ptr<Enumerator> Replica::enumeratorFor(const ItemIdentifier& container) {
    std::shared_ptr<Enumerator> enumerator;
    try {
        enumerator = extension_->enumerator(container, Request{});
    } catch (...) {
        failWith(std::current_exception());
    }
    if (!enumerator) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return enumerator;
}

ItemList Replica::enumerateAll(Enumerator& enumerator) {
    ItemList all;
    Page page = Page::initialPageSortedByName;
    // Each page gets a fresh observer and its own full timeout, so a long listing is not limited
    // as a whole. An answer without a next page ends the loop.
    while (true) {
        auto observer = std::make_shared<ListingObserver>();
        enumerator.enumerateItems(observer, page);
        auto answer = observer->completion.wait(configuration_.callTimeout, "a listing");
        if (answer.error) {
            failWith(answer.error);
        }
        all.insert(all.end(), answer.items.begin(), answer.items.end());
        if (!answer.nextPage) {
            return all;
        }
        page = std::move(*answer.nextPage);
    }
}

std::optional<SyncAnchor> Replica::currentAnchor(Enumerator& enumerator) {
    Completion<std::optional<SyncAnchor>> completion;
    enumerator.currentSyncAnchor(
        [completion](std::optional<SyncAnchor> anchor) { completion.deliver(anchor); });
    return completion.wait(configuration_.callTimeout, "the current sync anchor");
}

void Replica::ensureListed(ReplicaItem& folder) {
    // The extension does not know a new folder yet, and an excluded one is kept on this side, so
    // neither can be listed there.
    if (folder.listed || folder.isNew || folder.excluded) {
        return;
    }
    checkAvailable();
    ItemIdentifier identifier = folder.identifier;
    auto enumerator = enumeratorFor(identifier);
    ItemList items;
    try {
        items = enumerateAll(*enumerator);
    } catch (...) {
        enumerator->invalidate();
        throw;
    }
    enumerator->invalidate();
    {
        std::lock_guard lock(stateMutex_);
        // Set after the listing succeeded, so that a failed one is tried again on the next access,
        // but before the items are applied, because applyRemoteItem ignores new items whose parent
        // is not marked as listed.
        folder.listed = true;
    }
    for (const auto& item : items) {
        if (item) {
            applyRemoteItem(*item);
        }
    }
    persist();
}

// After this returns, item.contentFile is set and callers may dereference it. Contents that are
// already current cost no call.
void Replica::ensureCurrentContents(ReplicaItem& item) {
    if (item.hasCurrentContents()) {
        return;
    }
    // A new item has nothing to fetch, so it gets a content file of its own even while the
    // extension cannot be reached.
    if (item.isNew) {
        std::lock_guard lock(stateMutex_);
        item.contentFile = store_.makeContentFile();
        return;
    }
    checkAvailable();
    ItemIdentifier identifier = item.identifier;
    struct Answer {
        std::optional<fs::path> file;
        std::shared_ptr<const Item> item;
        std::exception_ptr error;
    };
    Completion<Answer> completion;
    auto transfer = downloads_.begin();
    auto progress = extension_->fetchContents(identifier, item.version, Request{},
                                              [completion](auto file, auto fetched, auto error) {
                                                  completion.deliver(Answer{file, fetched, error});
                                              });
    transfer->setProgress(progress);
    Answer answer;
    try {
        answer = completion.wait(configuration_.callTimeout, "a fetch");
    } catch (const ExtensionTimeoutError&) {
        // Nobody waits for the result any more, so the extension is asked to stop the transfer
        // before the timeout is passed on.
        if (progress) {
            progress->cancel();
        }
        throw;
    }
    transfer.reset();
    if (answer.error) {
        failWith(answer.error);
    }
    if (!answer.file) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    // The new file is adopted before the old one is removed. If adopting it throws, the record
    // still points to the contents it had.
    std::string contentFile = store_.adoptContentFile(*answer.file);
    {
        std::lock_guard lock(stateMutex_);
        if (item.contentFile) {
            store_.removeContentFile(*item.contentFile);
        }
        item.contentFile = contentFile;
    }
    // An item answered along with the contents brings the version they belong to. It is used only
    // if it is the item that was asked for.
    if (answer.item && answer.item->itemIdentifier() == identifier) {
        updateFromRemote(item, *answer.item);
    }
    {
        std::lock_guard lock(stateMutex_);
        // Taken after the update above, so that the stored file is tied to the version it was
        // fetched as and not to the one known before the call.
        item.storedContentVersion = item.version.contentVersion;
    }
    persist();
}

// MARK: Answers applied to the table

void Replica::updateFromRemote(ReplicaItem& record, const Item& item) {
    // Copies only what describes the item. Name, parent and the folder flag are left alone: the
    // first two also affect children_ and go through moveTo, and the last is settled when the
    // record is made.
    std::lock_guard lock(stateMutex_);
    record.contentType =
        item.contentType().value_or(record.isFolder ? ContentType::folder() : ContentType::data());
    record.capabilities = item.capabilities();
    record.version = item.itemVersion();
    record.documentSize = item.documentSize();
    record.creationDate = item.creationDate();
    record.contentModificationDate = item.contentModificationDate();
    record.contentPolicy = item.contentPolicy();
}

void Replica::attach(ReplicaItem item) {
    std::lock_guard lock(stateMutex_);
    ItemIdentifier identifier = item.identifier;
    // The root is its own parent. If it were entered among its own children, subtree would append
    // it again and again without end.
    if (identifier != ItemIdentifier::rootContainer) {
        children_[item.parent].insert(identifier);
    }
    items_.insert_or_assign(identifier, std::move(item));
}

// Keeps the record and the child sets of both folders in step under one lock. The old parent must
// lose the item before item.parent is overwritten. Nothing is marked as pending here; that is up
// to a caller acting on a local change.
void Replica::moveTo(ReplicaItem& item, const ItemIdentifier& parent, const std::string& filename) {
    std::lock_guard lock(stateMutex_);
    children_[item.parent].erase(item.identifier);
    item.parent = parent;
    item.filename = filename;
    children_[parent].insert(item.identifier);
}

// Merges one item from a listing or a change batch into the table. The refusals come first,
// because identifier and name are chosen by the extension and the name becomes part of a local
// path.
void Replica::applyRemoteItem(const Item& item) {
    ItemIdentifier identifier = item.itemIdentifier();
    if (identifier == ItemIdentifier::rootContainer) {
        if (ReplicaItem* known = find(identifier)) {
            updateFromRemote(*known, item);
        }
        return;
    }
    if (identifier.rawValue.empty() || isSystemContainer(identifier)) {
        hostLog().error("refused item identifier %{public}s", printableName(identifier.rawValue));
        return;
    }
    std::string filename = item.filename();
    if (!isValidPathComponent(filename)) {
        hostLog().error("refused item name %{public}s: not a single path component", printableName(filename));
        return;
    }
    ItemIdentifier parent = item.parentItemIdentifier();
    const ReplicaItem* parentItem = find(parent);
    // An item under a folder that was never listed is not recorded, since it would make the folder
    // look as if this were all it holds. ensureListed brings it in when the folder is opened.
    bool parentShown = parentItem != nullptr && parentItem->isFolder && parentItem->listed;
    if (ReplicaItem* known = find(identifier)) {
        // Local changes win over what the extension reports until they have been submitted; the
        // answer to that submission then updates the record.
        if (known->hasUnsyncedChanges()) {
            return;
        }
        // The item has moved to where it cannot be shown, or its new parent lies within itself,
        // which would cut the whole branch off from the root. removeRemoteItem still keeps it if
        // there are unsynced changes in it.
        if (!parentShown || isInside(parent, identifier)) {
            removeRemoteItem(identifier);
            return;
        }
        updateFromRemote(*known, item);
        if (known->parent != parent || known->filename != filename) {
            moveTo(*known, parent, filename);
        }
        return;
    }
    if (!parentShown) {
        return;
    }
    ReplicaItem record;
    record.identifier = identifier;
    record.parent = parent;
    record.filename = filename;
    record.isFolder = isFolderType(item.contentType());
    updateFromRemote(record, item);
    attach(std::move(record));
}

void Replica::removeRemoteItem(const ItemIdentifier& identifier) {
    if (identifier == ItemIdentifier::rootContainer || find(identifier) == nullptr) {
        return;
    }
    // One unsynced item anywhere below is enough to keep the whole branch: a folder deleted
    // remotely stays, with everything in it, while it holds a file edited here.
    if (subtreeHasUnsyncedChanges(identifier)) {
        hostLog().notice("kept %{public}s: it holds local changes",
                         printableName(find(identifier)->filename));
        return;
    }
    dropSubtree(identifier);
}

void Replica::dropSubtree(const ItemIdentifier& identifier) {
    // The branch is collected before the first erasure, because the walk needs the child sets that
    // the loop below removes.
    auto all = subtree(identifier);
    std::lock_guard lock(stateMutex_);
    // Only the top item has to be taken out of its parent's set; the sets of the folders below go
    // as a whole. Content files are removed with their records, as nothing would refer to them
    // afterwards.
    if (auto top = items_.find(identifier); top != items_.end()) {
        children_[top->second.parent].erase(identifier);
    }
    for (const auto& each : all) {
        auto it = items_.find(each);
        if (it == items_.end()) {
            continue;
        }
        if (it->second.contentFile) {
            store_.removeContentFile(*it->second.contentFile);
        }
        children_.erase(each);
        items_.erase(it);
    }
}

// An item the extension answers under another identifier takes that identifier; a record the
// replica already had under it (the same item, seen in a listing) gives way to it.
ReplicaItem& Replica::rekey(const ItemIdentifier& from, const ItemIdentifier& to) {
    if (from == to) {
        return *find(from);
    }
    std::lock_guard lock(stateMutex_);
    if (auto existing = items_.find(to); existing != items_.end()) {
        // The record that gives way may hold a content file of its own, which has to go before the
        // record that names it.
        if (existing->second.contentFile) {
            store_.removeContentFile(*existing->second.contentFile);
        }
        children_[existing->second.parent].erase(to);
        items_.erase(existing);
    }
    auto node = items_.extract(from);
    node.key() = to;
    node.mapped().identifier = to;
    ReplicaItem& record = items_.insert(std::move(node)).position->second;
    auto& siblings = children_[record.parent];
    siblings.erase(from);
    siblings.insert(to);
    if (auto children = children_.extract(from)) {
        for (const auto& child : children.mapped()) {
            items_.at(child).parent = to;
        }
        children_[to].merge(children.mapped());
    }
    return record;
}

// MARK: File-system-shaped operations

std::vector<ReplicaEntry> Replica::list(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    ReplicaItem& folder = resolve(path);
    if (!folder.isFolder) {
        fail(std::errc::not_a_directory, path);
    }
    requireCapability(folder, ItemCapabilities::allowsContentEnumerating);
    ensureListed(folder);
    std::vector<ReplicaEntry> entries;
    if (auto children = children_.find(folder.identifier); children != children_.end()) {
        for (const auto& identifier : children->second) {
            const ReplicaItem* child = find(identifier);
            if (child != nullptr && !child->deletePending) {
                entries.push_back(entryFor(*child));
            }
        }
    }
    // The child sets are kept by identifier, so the sort gives the listing its order, by the bytes
    // of the name.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.filename < b.filename; });
    return entries;
}

ReplicaEntry Replica::stat(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    return entryFor(resolve(path));
}

// Returns fewer bytes than asked for only at the end of the contents: 10 bytes from offset 4 of a
// 9-byte file give 5, and an offset beyond the end gives none.
std::string Replica::read(std::string_view path, std::int64_t offset, std::size_t size) {
    std::lock_guard lock(operationMutex_);
    ReplicaItem& item = resolve(path);
    if (item.isFolder) {
        fail(std::errc::is_a_directory, path);
    }
    requireCapability(item, ItemCapabilities::allowsReading);
    ensureCurrentContents(item);
    fs::path file = store_.contentPath(*item.contentFile);
    // O_NOFOLLOW makes the open fail if a symbolic link stands where the content file should be.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        files::throwErrno("cannot open contents", file, errno);
    }
    std::string bytes(size, '\0');
    size_t done = 0;
    // pread may return less than asked or be interrupted, so it is repeated from where it stopped
    // until the buffer is full or 0 reports the end.
    while (done < size) {
        ssize_t count =
            ::pread(fd.get(), bytes.data() + done, size - done, off_t(offset + std::int64_t(done)));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            files::throwErrno("cannot read contents", file, errno);
        }
        if (count == 0) {
            break;
        }
        done += size_t(count);
    }
    bytes.resize(done);
    return bytes;
}

// Adds an item that exists only here and saves it, without any word to the extension about it. The
// checks for encoding, a taken name and the parent's capabilities all come before the first
// change.
ReplicaItem& Replica::makeLocalItem(std::string_view path, bool isFolder) {
    auto [parent, name] = resolveParent(path);
    if (!isValidUtf8(name)) {
        hostLog().error("refused local name %{public}s: not UTF-8", printableName(name));
        fail(std::errc::illegal_byte_sequence, path);
    }
    if (visibleChild(*parent, name) != nullptr) {
        fail(std::errc::file_exists, path);
    }
    requireCapability(*parent, ItemCapabilities::allowsAddingSubItems);
    auto now = std::chrono::system_clock::now();
    ReplicaItem record;
    // A provisional identifier, used until the extension answers the creation with the one it has
    // chosen.
    record.identifier = ItemIdentifier{randomUuid()};
    record.parent = parent->identifier;
    record.filename = name;
    record.isFolder = isFolder;
    record.contentType = localContentType(name, isFolder);
    record.capabilities = ItemSnapshot::defaultCapabilities();
    record.creationDate = now;
    record.contentModificationDate = now;
    record.isNew = true;
    // A new folder counts as listed: all it can hold is made here, and the mark also lets
    // applyRemoteItem place items in it.
    record.listed = isFolder;
    if (!isFolder) {
        record.contentFile = store_.makeContentFile();
        record.documentSize = 0;
    }
    ItemIdentifier identifier = record.identifier;
    attach(std::move(record));
    persist();
    return *find(identifier);
}

ReplicaEntry Replica::createFile(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    // Unlike a folder, a new file is not submitted at once. Its creation goes out with a later
    // flush or submitPending and then carries the contents written in between.
    return entryFor(makeLocalItem(path, false));
}

ReplicaEntry Replica::createFolder(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    ItemIdentifier identifier = makeLocalItem(path, true).identifier;
    auto submitted = submit(identifier);
    // submit may have moved the folder to another identifier, so the entry is looked up under the
    // one it returns. After a failed creation the folder is still there under the local one.
    return entryFor(*find(submitted.value_or(identifier)));
}

// Shared by write and truncate: change gets a descriptor of the local content file, and the record
// then takes on the new size and date. Nothing is submitted here; the change waits for flush or
// submitPending.
void Replica::writeContents(ReplicaItem& item, const std::function<void(int fd)>& change) {
    if (item.isFolder) {
        fail(std::errc::is_a_directory, item.filename);
    }
    requireCapability(item, ItemCapabilities::allowsWriting);
    // The old contents are fetched first because a change may touch only part of the file, and the
    // whole file is sent later.
    ensureCurrentContents(item);
    fs::path file = store_.contentPath(*item.contentFile);
    {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            files::throwErrno("cannot open contents", file, errno);
        }
        change(fd.get());
    }
    // A new item sends its contents with its creation anyway, and an excluded one sends nothing.
    // For the rest the first write marks the contents and saves the table. Further writes before
    // the submission skip the save, so a hundred small writes cost one.
    bool becomesPending = !item.isNew && !item.excluded && !item.pendingFields.contains(ItemFields::contents);
    {
        std::lock_guard lock(stateMutex_);
        item.documentSize = files::fileSize(file);
        item.contentModificationDate = std::chrono::system_clock::now();
        if (becomesPending) {
            item.pendingFields |= ItemFields::contents;
        }
    }
    if (becomesPending) {
        persist();
    }
}

void Replica::write(std::string_view path, std::int64_t offset, std::string_view bytes) {
    std::lock_guard lock(operationMutex_);
    writeContents(resolve(path), [&](int fd) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t count =
                ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + std::int64_t(done)));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throw std::system_error(errno, std::generic_category(), "cannot write contents");
            }
            done += size_t(count);
        }
    });
}

void Replica::truncate(std::string_view path, std::int64_t size) {
    std::lock_guard lock(operationMutex_);
    writeContents(resolve(path), [&](int fd) {
        if (::ftruncate(fd, off_t(size)) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot truncate contents");
        }
    });
}

void Replica::flush(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    // An error the extension answers is not thrown from here. handleSubmissionError logs it and
    // decides what becomes of the item.
    submit(resolve(path).identifier);
}

void Replica::rename(std::string_view from, std::string_view to) {
    std::lock_guard lock(operationMutex_);
    ReplicaItem& item = resolve(from);
    if (item.identifier == ItemIdentifier::rootContainer) {
        fail(std::errc::device_or_resource_busy, from);
    }
    auto [target, name] = resolveParent(to);
    if (!isValidUtf8(name)) {
        hostLog().error("refused local name %{public}s: not UTF-8", printableName(name));
        fail(std::errc::illegal_byte_sequence, to);
    }
    // Moving "/a" to "/a/b/c" would hang the folder below itself and cut it off from the root.
    if (isInside(target->identifier, item.identifier)) {
        fail(std::errc::invalid_argument, to);
    }
    bool moves = target->identifier != item.parent;
    bool renames = name != item.filename;
    if (!moves && !renames) {
        return;
    }
    ReplicaItem* replaced = visibleChild(*target, name);
    // Only a file can take the place of a file. As soon as a folder is on either side, the rename
    // fails instead of merging or replacing.
    if (replaced != nullptr) {
        if (replaced->isFolder || item.isFolder) {
            fail(std::errc::file_exists, to);
        }
        requireCapability(*replaced, ItemCapabilities::allowsDeleting);
    }
    // All capabilities are checked before the first change, so a refused rename leaves the table
    // as it was. A move within the drive needs rights on the item and the target folder, a new
    // name alone just the right to rename.
    if (moves) {
        requireCapability(item, ItemCapabilities::allowsReparenting);
        requireCapability(*target, ItemCapabilities::allowsAddingSubItems);
    }
    if (renames) {
        requireCapability(item, ItemCapabilities::allowsRenaming);
    }
    // Removing the replaced file submits a deletion, which changes the table, so item and target
    // are remembered by identifier and the item is looked up again.
    ItemIdentifier identifier = item.identifier;
    ItemIdentifier targetIdentifier = target->identifier;
    if (replaced != nullptr) {
        removeItem(*replaced);
    }
    ReplicaItem& moved = *find(identifier);
    moveTo(moved, targetIdentifier, name);
    {
        std::lock_guard state(stateMutex_);
        // A creation sends name and parent in any case, so a new item gets no pending fields, but
        // its type follows the new extension. An excluded item records nothing to send. For others
        // only what really changed is marked: "/a/x" to "/b/x" marks the parent alone.
        if (moved.isNew) {
            moved.contentType = localContentType(name, moved.isFolder);
        } else if (!moved.excluded) {
            moved.pendingFields |= moves ? ItemFields::parentItemIdentifier : ItemFields{};
            moved.pendingFields |= renames ? ItemFields::filename : ItemFields{};
        }
    }
    persist();
    submit(identifier);
}

void Replica::remove(std::string_view path) {
    std::lock_guard lock(operationMutex_);
    ReplicaItem& item = resolve(path);
    if (item.identifier == ItemIdentifier::rootContainer) {
        fail(std::errc::device_or_resource_busy, path);
    }
    // There is no test for an empty folder: removal takes the folder with everything below it.
    requireCapability(item, ItemCapabilities::allowsDeleting);
    removeItem(item);
}

void Replica::removeItem(ReplicaItem& item) {
    ItemIdentifier identifier = item.identifier;
    // These need no call to the extension: the records and their content files are dropped at
    // once.
    if (item.isNew || item.excluded) {
        dropSubtree(identifier);
        persist();
        return;
    }
    {
        std::lock_guard lock(stateMutex_);
        // The mark hides the item from lookups and listings right away. It is saved before the
        // call, so a deletion that fails or is cut short is sent again by submitPending.
        item.deletePending = true;
    }
    persist();
    submit(identifier);
}

void Replica::performAction(const ActionIdentifier& action, const std::vector<std::string>& paths) {
    std::lock_guard lock(operationMutex_);
    // Custom actions are an optional interface of the extension; one that does not implement it
    // gets featureUnsupported.
    auto* custom = dynamic_cast<CustomAction*>(extension_.get());
    if (custom == nullptr) {
        throw Error::cocoa(foundation::CocoaErrorCode::featureUnsupported);
    }
    std::vector<ItemIdentifier> identifiers;
    // All paths are resolved before the call, so a single missing one fails the action before the
    // extension has heard of it.
    for (const auto& path : paths) {
        identifiers.push_back(resolve(path).identifier);
    }
    checkAvailable();
    Completion<std::exception_ptr> completion;
    auto progress = custom->performAction(
        action, identifiers, [completion](std::exception_ptr error) { completion.deliver(error); });
    if (auto error = completion.wait(configuration_.callTimeout, "an action")) {
        failWith(error);
    }
}

// MARK: Local changes sent to the extension

std::optional<ItemIdentifier> Replica::submit(const ItemIdentifier& identifier) {
    // Picks the one call an item needs and returns the identifier it is known by afterwards, or
    // none when it is gone. Excluded items, and every item while the replica is closed or
    // suspended, are left as they are.
    ReplicaItem* item = find(identifier);
    if (item == nullptr) {
        return std::nullopt;
    }
    if (item->excluded || closed_ || suspended_) {
        return identifier;
    }
    // The deletion is tested first, so an item that was edited and then deleted sends only the
    // deletion.
    if (item->deletePending) {
        return submitDelete(identifier);
    }
    if (item->isNew) {
        return submitCreate(identifier);
    }
    if (!item->pendingFields.isEmpty()) {
        return submitModify(identifier);
    }
    return identifier;
}

Replica::ChangeAnswer
Replica::waitForChange(const std::function<std::shared_ptr<Progress>(ChangeCompletion)>& call,
                       TransferProgress* transfers, const char* name) {
    Completion<ChangeAnswer> completion;
    // Without transfers the call is not counted in the progress; that is so for folders and for
    // changes that carry no contents.
    auto transfer = transfers != nullptr ? transfers->begin() : nullptr;
    std::shared_ptr<Progress> progress;
    try {
        progress = call([completion](auto item, ItemFields stillPending, bool shouldFetch, auto error) {
            completion.deliver(ChangeAnswer{item, stillPending, shouldFetch, error});
        });
    } catch (...) {
        // An exception thrown by the call itself becomes an error answer, just like a timeout
        // below, so that the submitting function does not unwind and the item can stay pending.
        return ChangeAnswer{.error = std::current_exception()};
    }
    if (transfer) {
        transfer->setProgress(progress);
    }
    try {
        return completion.wait(configuration_.callTimeout, name);
    } catch (const ExtensionTimeoutError&) {
        if (progress) {
            progress->cancel();
        }
        return ChangeAnswer{.error = std::current_exception()};
    }
}

std::optional<ItemIdentifier> Replica::submitCreate(const ItemIdentifier& identifier) {
    // The parent has to exist at the extension first. If it is still new after its own submission,
    // or the domain was suspended by it, this item stays new and waits for another attempt.
    if (ReplicaItem* parent = find(find(identifier)->parent); parent != nullptr && parent->isNew) {
        auto parentIdentifier = submit(parent->identifier);
        if (!parentIdentifier || find(*parentIdentifier)->isNew || suspended_) {
            return identifier;
        }
    }
    ReplicaItem& item = *find(identifier);
    auto itemTemplate = std::make_shared<ItemSnapshot>(item.snapshotValues());
    ItemFields fields = ItemFields::filename | ItemFields::parentItemIdentifier;
    std::optional<fs::path> contents;
    if (!item.isFolder) {
        ensureCurrentContents(item);
        fields |= ItemFields::contents;
        contents = store_.contentPath(*item.contentFile);
    }
    // An earlier attempt may have reached the extension although its answer was lost, for instance
    // to a timeout. The option tells the extension so, letting it match the existing item. The
    // mark is saved before the call, so it also survives the process ending in the middle.
    CreateItemOptions options =
        item.createAttempted ? CreateItemOptions::mayAlreadyExist : CreateItemOptions{};
    {
        std::lock_guard lock(stateMutex_);
        item.createAttempted = true;
    }
    persist();
    ChangeAnswer answer = waitForChange(
        [&](ChangeCompletion done) {
            return extension_->createItem(itemTemplate, fields, contents, options, Request{},
                                          std::move(done));
        },
        item.isFolder ? nullptr : &uploads_, "a creation");
    if (answer.error) {
        handleSubmissionError(identifier, Submission::create, answer.error);
        return find(identifier) != nullptr ? std::optional(identifier) : std::nullopt;
    }
    // An answer without an item leaves the identifier empty and fails the same test as an unusable
    // one. The item then stays new and is tried again later.
    ItemIdentifier answered = answer.item ? answer.item->itemIdentifier() : ItemIdentifier{};
    if (answered.rawValue.empty() || answered == ItemIdentifier::rootContainer ||
        isSystemContainer(answered)) {
        hostLog().fault("the extension answered a creation without a usable item");
        return identifier;
    }
    ReplicaItem& record = rekey(identifier, answered);
    {
        std::lock_guard lock(stateMutex_);
        record.isNew = false;
        record.createAttempted = false;
        // Only fields that were sent can stay pending. If the extension answers that the contents
        // are still to come, they alone remain, and the next submission is a modification.
        record.pendingFields = answer.stillPendingFields & fields;
    }
    updateFromRemote(record, *answer.item);
    placeAsAnswered(record, *answer.item);
    {
        std::lock_guard lock(stateMutex_);
        // Runs after updateFromRemote, which has set the version answered. The local file is then
        // recorded as being that version, unless the extension asks for its own contents to be
        // fetched, in which case no version is recorded for it.
        if (!record.pendingFields.contains(ItemFields::contents)) {
            record.storedContentVersion =
                answer.shouldFetchContent ? std::nullopt : std::optional(record.version.contentVersion);
        }
    }
    persist();
    return answered;
}

// Where the extension says the item now lives, unless that place cannot show it.
void Replica::placeAsAnswered(ReplicaItem& record, const Item& answered) {
    std::string filename = answered.filename();
    ItemIdentifier parent = answered.parentItemIdentifier();
    // The extension may store the item under another name, such as "a 2.txt" for "a.txt". The last
    // test keeps a folder from being placed below itself.
    if ((filename != record.filename || parent != record.parent) && canShowAt(find(parent), filename) &&
        !isInside(parent, record.identifier)) {
        moveTo(record, parent, filename);
    }
}

std::optional<ItemIdentifier> Replica::submitModify(const ItemIdentifier& identifier) {
    if (ReplicaItem* parent = find(find(identifier)->parent); parent != nullptr && parent->isNew) {
        auto parentIdentifier = submit(parent->identifier);
        if (!parentIdentifier || find(*parentIdentifier)->isNew || suspended_) {
            return identifier;
        }
    }
    ReplicaItem& item = *find(identifier);
    auto itemTemplate = std::make_shared<ItemSnapshot>(item.snapshotValues());
    // The version the extension last reported goes along with the change, so that it can tell
    // whether the item has changed on its side since then.
    ItemVersion baseVersion = item.version;
    ItemFields fields = item.pendingFields;
    std::optional<fs::path> contents;
    // The content file is set whenever contents are pending, because writeContents calls
    // ensureCurrentContents before it marks them.
    if (fields.contains(ItemFields::contents)) {
        contents = store_.contentPath(*item.contentFile);
    }
    ChangeAnswer answer = waitForChange(
        [&](ChangeCompletion done) {
            return extension_->modifyItem(itemTemplate, baseVersion, fields, contents, ModifyItemOptions{},
                                          Request{}, std::move(done));
        },
        contents ? &uploads_ : nullptr, "a modification");
    if (answer.error) {
        handleSubmissionError(identifier, Submission::modify, answer.error);
        return find(identifier) != nullptr ? std::optional(identifier) : std::nullopt;
    }
    ItemIdentifier answered = answer.item ? answer.item->itemIdentifier() : ItemIdentifier{};
    if (answered.rawValue.empty() || isSystemContainer(answered)) {
        hostLog().fault("the extension answered a modification without a usable item");
        return identifier;
    }
    ReplicaItem& record = rekey(identifier, answered);
    {
        std::lock_guard lock(stateMutex_);
        record.pendingFields = answer.stillPendingFields & fields;
    }
    updateFromRemote(record, *answer.item);
    placeAsAnswered(record, *answer.item);
    {
        std::lock_guard lock(stateMutex_);
        // If the extension wants its contents fetched, the local ones are given up: they are no
        // longer pending and lose their version. If it took the local ones, they are recorded as
        // the version answered. A change without contents, such as a rename, leaves the recorded
        // version alone.
        if (answer.shouldFetchContent) {
            record.pendingFields -= ItemFields::contents;
            record.storedContentVersion.reset();
        } else if (contents && !record.pendingFields.contains(ItemFields::contents)) {
            record.storedContentVersion = record.version.contentVersion;
        }
    }
    persist();
    return answered;
}

std::optional<ItemIdentifier> Replica::submitDelete(const ItemIdentifier& identifier) {
    const ReplicaItem& item = *find(identifier);
    // A folder is deleted as a whole with one call, since no deletions are marked for the items in
    // it.
    DeleteItemOptions options = item.isFolder ? DeleteItemOptions::recursive : DeleteItemOptions{};
    Completion<std::exception_ptr> completion;
    std::exception_ptr error;
    try {
        auto progress =
            extension_->deleteItem(identifier, item.version, options, Request{},
                                   [completion](std::exception_ptr error) { completion.deliver(error); });
        error = completion.wait(configuration_.callTimeout, "a deletion");
    } catch (...) {
        error = std::current_exception();
    }
    // An item the extension does not know is as good as deleted, so noSuchItem counts as success.
    // Otherwise, timeouts included, the item keeps its mark, stays hidden and is tried again by
    // submitPending.
    if (!error || isError(error, FileProviderErrorCode::noSuchItem)) {
        dropSubtree(identifier);
        persist();
        return std::nullopt;
    }
    handleSubmissionError(identifier, Submission::remove, error);
    return identifier;
}

// Decides what becomes of an item whose submission failed. Excluded from sync, it stays here and
// is not sent any more; a sign-in error suspends the domain with the change still pending; a
// modified item the extension does not have is dropped; after other errors it just stays pending.
void Replica::handleSubmissionError(const ItemIdentifier& identifier, Submission submission,
                                    std::exception_ptr error) {
    ReplicaItem* item = find(identifier);
    if (item == nullptr) {
        return;
    }
    auto framework = frameworkError(error);
    if (framework && framework->is(FileProviderErrorCode::excludedFromSync) &&
        submission != Submission::remove) {
        {
            std::lock_guard lock(stateMutex_);
            item->excluded = true;
            item->pendingFields = ItemFields{};
        }
        hostLog().notice("kept %{public}s on this computer: excluded from sync",
                         printableName(item->filename));
    } else if (framework && framework->is(FileProviderErrorCode::notAuthenticated)) {
        suspend(*framework);
    } else if (framework && framework->is(FileProviderErrorCode::noSuchItem) &&
               submission == Submission::modify) {
        // Logged first, because dropSubtree destroys the record that item points to.
        hostLog().notice("dropped %{public}s: the extension no longer has it", printableName(item->filename));
        dropSubtree(identifier);
    } else {
        hostLog().error("%{public}s stays pending: %{public}s", printableName(item->filename),
                        describe(error));
    }
    persist();
}

// Sends everything that was left over, for instance after a suspension or a restart. Creations go
// first, because a moved item may need a new folder as its parent, and deletions last, so that an
// item moved out of a deleted folder has left it by then.
void Replica::submitPending() {
    // The number of steps up to the root: 1 for an item in the root, 2 for one in a folder there.
    // The limit ends the walk if the parents form a ring.
    auto depth = [this](const ReplicaItem& item) {
        size_t steps = 0;
        for (const ReplicaItem* current = &item;
             current != nullptr && current->identifier != ItemIdentifier::rootContainer &&
             steps <= items_.size();
             current = find(current->parent)) {
            ++steps;
        }
        return steps;
    };
    // Identifiers are copied out because a submission can insert and erase records, which must not
    // happen while items_ is being iterated.
    std::vector<std::pair<size_t, ItemIdentifier>> creations, modifications, deletions;
    for (const auto& [identifier, item] : items_) {
        if (item.excluded) {
            continue;
        }
        if (item.deletePending) {
            deletions.emplace_back(depth(item), identifier);
        } else if (item.isNew) {
            creations.emplace_back(depth(item), identifier);
        } else if (!item.pendingFields.isEmpty()) {
            modifications.emplace_back(depth(item), identifier);
        }
    }
    for (auto* group : {&creations, &modifications, &deletions}) {
        // Sorting by depth puts a folder before what it holds. For deletions this lets the folder
        // take its content along; submit then finds no record for the deeper entries and does
        // nothing.
        std::sort(group->begin(), group->end());
        for (const auto& [ignored, identifier] : *group) {
            if (suspended_) {
                return;
            }
            submit(identifier);
        }
    }
}

// MARK: The working set

void Replica::followWorkingSet() {
    std::lock_guard lock(operationMutex_);
    if (closed_ || suspended_) {
        return;
    }
    std::shared_ptr<Enumerator> enumerator;
    try {
        // Local changes are sent before remote ones are fetched, because applyRemoteItem skips
        // items with unsynced changes and their updates would be passed over in this round.
        submitPending();
        if (suspended_) {
            return;
        }
        enumerator = enumeratorFor(ItemIdentifier::workingSet);
        // The first run has no point to ask from, so it starts at the current state. What is older
        // comes in through the listings of folders as they are opened.
        if (!anchor_) {
            anchor_ = currentAnchor(*enumerator);
            if (!anchor_) {
                hostLog().notice("working set of %{public}s: no current anchor yet",
                                 printableName(configuration_.domain.identifier.rawValue));
                enumerator->invalidate();
                return;
            }
            persist();
        }
        while (true) {
            auto observer = std::make_shared<ChangeCollector>();
            enumerator->enumerateChanges(observer, *anchor_);
            auto answer = observer->completion.wait(configuration_.callTimeout, "the changes");
            if (answer.error) {
                // An expired anchor is the one error with a remedy here: the working set is listed
                // afresh. Other errors leave through failWith, which suspends the domain if
                // needed, and end in the log line below.
                if (!isError(answer.error, FileProviderErrorCode::syncAnchorExpired)) {
                    failWith(answer.error);
                }
                refreshWorkingSet(*enumerator);
                break;
            }
            // Updates are applied before deletions, so an item moved out of a folder that is
            // deleted in the same batch has left it before the folder's subtree is dropped.
            for (const auto& item : answer.updated) {
                if (item) {
                    applyRemoteItem(*item);
                }
            }
            for (const auto& identifier : answer.deleted) {
                removeRemoteItem(identifier);
            }
            // The anchor moves on only after its batch has been applied, and both are saved
            // together. If the process ends earlier, the same batch is asked for again.
            anchor_ = std::move(answer.anchor);
            persist();
            if (!answer.moreComing) {
                break;
            }
        }
    } catch (...) {
        hostLog().error("working set of %{public}s: %{public}s",
                        printableName(configuration_.domain.identifier.rawValue),
                        describe(std::current_exception()));
    }
    if (enumerator) {
        enumerator->invalidate();
    }
}

// After the anchor expired: a fresh anchor first (changes after it are then seen again, which is
// harmless), then every item of the working set; a known item that the listing no longer holds is
// gone, unless it holds local changes.
void Replica::refreshWorkingSet(Enumerator& enumerator) {
    anchor_.reset();
    persist();
    auto anchor = currentAnchor(enumerator);
    ItemList items = enumerateAll(enumerator);
    std::set<ItemIdentifier> reported;
    for (const auto& item : items) {
        if (item) {
            reported.insert(item->itemIdentifier());
            applyRemoteItem(*item);
        }
    }
    // Collected first, because removing items while iterating items_ would invalidate the
    // iterator. An item may be gone already when its turn comes, dropped with its folder;
    // removeRemoteItem ignores unknown identifiers.
    std::vector<ItemIdentifier> gone;
    for (const auto& [identifier, item] : items_) {
        if (identifier != ItemIdentifier::rootContainer && !reported.contains(identifier) &&
            !item.hasUnsyncedChanges()) {
            gone.push_back(identifier);
        }
    }
    for (const auto& identifier : gone) {
        removeRemoteItem(identifier);
    }
    anchor_ = std::move(anchor);
    persist();
    hostLog().notice("working set of %{public}s listed afresh: %ld items",
                     printableName(configuration_.domain.identifier.rawValue), std::int64_t(items.size()));
}

// MARK: Framework side

fs::path Replica::userVisibleUrl(const ItemIdentifier& identifier) const {
    if (identifier == ItemIdentifier::rootContainer) {
        return configuration_.mountFolder;
    }
    // Only stateMutex_ is taken, so a path can be given while another operation waits for the
    // extension under operationMutex_. The lock also keeps the collected name pointers valid until
    // the path is built.
    std::lock_guard lock(stateMutex_);
    std::vector<const std::string*> names;
    const ReplicaItem* current = find(identifier);
    while (current != nullptr && current->identifier != ItemIdentifier::rootContainer &&
           names.size() <= items_.size()) {
        // An item in a folder whose deletion is pending has no visible path either, so the walk
        // stops short of the root and ends in noSuchItem.
        if (current->deletePending) {
            break;
        }
        names.push_back(&current->filename);
        current = find(current->parent);
    }
    if (current == nullptr || current->identifier != ItemIdentifier::rootContainer) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    fs::path path = configuration_.mountFolder;
    // The names were gathered from the item upwards, so they are joined in reverse: "b" and "a"
    // below the mount folder "/m" give "/m/a/b".
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path /= **name;
    }
    return path;
}

std::shared_ptr<Progress> Replica::globalProgress(Progress::FileOperationKind kind) const {
    // Every kind other than uploading is answered with the downloads.
    return kind == Progress::FileOperationKind::uploading ? uploads_.snapshot() : downloads_.snapshot();
}

// MARK: Persistence

ReplicaStore::State Replica::state() const {
    // Only the anchor and the records are saved. children_ follows from the parents when they are
    // loaded, and the suspension is not kept.
    ReplicaStore::State state;
    state.anchor = anchor_;
    for (const auto& [identifier, item] : items_) {
        state.items.push_back(item);
    }
    return state;
}

// Writes the whole table each time. A failure is logged and not thrown: the operation goes on with
// the table in memory, and the next save includes what this one missed.
void Replica::persist() {
    try {
        store_.save(state());
    } catch (const std::exception& error) {
        hostLog().error("cannot save the replica of %{public}s: %{public}s",
                        printableName(configuration_.domain.identifier.rawValue), error.what());
    }
}

} // namespace platform::fileprovider

/*
 * Answers file-system operations on one domain, by item number or by path, using the table and
 * helpers that the shared ReplicaCore owns. Look-ups try the table under a shared lock first and
 * turn to ensureRoot() and ensureListed() when a record or a listing is missing. Local changes go
 * to core_->local, and the numbers it answers go on to the submitter, either queued or submitted
 * at once. Path calls become item numbers through resolve() or resolveParent() and then use the
 * same core. The table lock is let go before calls into the core that take it again.
 */
#include "platform/fileprovider/host/replica.h"

#include "platform/fileprovider/host/local_changes.h"
#include "platform/fileprovider/host/submitter.h"
#include "platform/fileprovider/host/working_set_follower.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"

#include <sys/statvfs.h>

namespace platform::fileprovider {
namespace {

using foundation::Error;
using foundation::FileProviderErrorCode;
using foundation::Progress;

// Cuts an absolute path into checked names: "/a/b" gives {"a", "b"}, "/" gives an empty list, and
// "a/b" or an empty path throws invalid_argument. Every piece between slashes is checked,
// including the empty piece that a doubled slash leaves.
std::vector<std::string> splitPath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        failWith(std::errc::invalid_argument, "a replica path starts with \"/\"");
    }
    std::vector<std::string> components;
    if (path == "/") {
        return components;
    }
    path.remove_prefix(1);
    while (true) {
        size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        requireFitsPathComponent(name);
        if (!isValidPathComponent(name)) {
            hostLog().error("refused local name %{public}s: not a single path component",
                            printableName(name));
            failWith(std::errc::invalid_argument, "not a single path component");
        }
        components.emplace_back(name);
        if (slash == std::string_view::npos) {
            return components;
        }
        path.remove_prefix(slash + 1);
    }
}

} // namespace

Replica::Replica(Configuration configuration, std::shared_ptr<ReplicatedExtension> extension)
    : core_(std::make_shared<ReplicaCore>(std::move(configuration), std::move(extension))) {}

// beginClosing() sets the same mark that is tested here, so after it the destructor neither stops
// the submitter nor saves. The owner has to call close() itself in that case.
Replica::~Replica() {
    if (!core_->isClosed()) {
        close();
    }
}

void Replica::beginClosing() {
    core_->markClosed();
}

void Replica::close() {
    // The mark comes first so that checkAvailable() refuses new work while the submitter stops.
    // Saving comes last, so it includes what the submitter changed up to then.
    core_->markClosed();
    core_->submitter->stop();
    // A failed save is logged and swallowed, because close() also runs from the destructor, where
    // an escaping exception would end the process.
    try {
        core_->store.makeDurable();
    } catch (const std::exception& error) {
        hostLog().error("cannot save the replica of %{public}s: %{public}s",
                        printableName(core_->configuration.domain.identifier.rawValue), error.what());
    }
}

// MARK: By item number

ItemId Replica::rootId() {
    core_->ensureRoot();
    return rootItem;
}

// Without calling the extension: the entry when every folder on the way is listed, none otherwise.
std::optional<ReplicaEntry> Replica::statListed(ItemId start, std::string_view path) const {
    // Walks down one name at a time under a single lock, so the whole answer comes from one state
    // of the table. An empty path answers the entry of `start` itself.
    std::shared_lock lock(core_->mutex);
    const ReplicaItem* current = core_->table.find(start);
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        // A new or excluded folder counts as complete without a listing, since its children are
        // those made here. A name that is not valid gives no answer rather than an error, which
        // leaves the error to the slower route.
        if (current == nullptr || !current->isFolder ||
            !(current->listed || current->isNew || current->excluded) || !isValidPathComponent(name)) {
            return std::nullopt;
        }
        current = core_->table.child(current->id, name);
        if (current == nullptr) {
            return std::nullopt;
        }
        // From "a/b" the first round takes "a" and leaves "b"; the second finds no slash and
        // leaves an empty path, which ends the loop.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    if (current == nullptr) {
        return std::nullopt;
    }
    return core_->entryFor(*current);
}

ReplicaEntry Replica::lookup(ItemId parent, std::string_view name, Waiting waiting) {
    // The kernel looks every name up before it makes, renames or links one, and itself refuses only
    // names longer than its own bound (1024 bytes): this answer is what keeps longer ones off the drive.
    requireFitsPathComponent(name);
    // statListed() reads its argument as a path, so "x/y" would be answered with a grandchild. A
    // name with a slash therefore skips this shortcut.
    if (name.find('/') == std::string_view::npos) {
        if (auto known = statListed(parent, name)) {
            return *known;
        }
    }
    // ensureListed() throws for a folder without a record, so the root's record has to be fetched
    // before the root can be listed.
    if (parent == rootItem) {
        core_->ensureRoot(waiting);
    }
    core_->ensureListed(parent, waiting);
    // The lock is taken afresh because ensureListed() locks the same mutex itself. The child is
    // searched for only now, as the listing may just have brought it in.
    std::shared_lock lock(core_->mutex);
    const ReplicaItem* child = core_->table.child(parent, name);
    if (child == nullptr) {
        failWith(std::errc::no_such_file_or_directory, name);
    }
    return core_->entryFor(*child);
}

ReplicaEntry Replica::attributes(ItemId id, Waiting waiting) {
    // The root is the one item fetched on demand here. Any other number must already be in the
    // table, from a listing or a local change, or the call ends in no_such_file_or_directory.
    if (id == rootItem) {
        core_->ensureRoot(waiting);
    }
    std::shared_lock lock(core_->mutex);
    const ReplicaItem* item = core_->table.find(id);
    if (item == nullptr) {
        failWith(std::errc::no_such_file_or_directory, "no such item");
    }
    return core_->entryFor(*item);
}

std::vector<ReplicaEntry> Replica::list(ItemId folder, Waiting waiting) {
    if (folder == rootItem) {
        core_->ensureRoot(waiting);
    }
    {
        // These checks come before the listing so that a file or a forbidden folder is refused
        // without asking the extension. The block ends the lock before ensureListed() takes it.
        std::shared_lock lock(core_->mutex);
        const ReplicaItem* item = core_->table.find(folder);
        if (item == nullptr) {
            failWith(std::errc::no_such_file_or_directory, "no such item");
        }
        if (!item->isFolder) {
            failWith(std::errc::not_a_directory, item->filename);
        }
        // New and excluded folders skip the capability test, as modeOf() does: the extension's
        // capabilities do not govern items that exist only here.
        if (!item->isNew && !item->excluded &&
            !item->capabilities.contains(ItemCapabilities::allowsContentEnumerating)) {
            failWith(std::errc::permission_denied, "the folder does not allow listing");
        }
    }
    core_->ensureListed(folder, waiting);
    std::vector<ReplicaEntry> entries;
    // The entries are copied under one lock, so the caller gets a single state of the folder and
    // holds no pointers into the table.
    std::shared_lock lock(core_->mutex);
    entries.reserve(core_->table.childCount(folder));
    core_->table.forEachChild(folder,
                              [&](const ReplicaItem& child) { entries.push_back(core_->entryFor(child)); });
    return entries;
}

std::unique_ptr<ReplicaHandle> Replica::open(ItemId file, OpenMode mode, Waiting waiting) {
    auto handle = core_->local->open(core_, file, mode, waiting);
    return handle;
}

Replica::Created Replica::create(ItemId parent, std::string_view name) {
    // Checked before anything is made, so a closed or suspended domain gains no item from this
    // call. Nothing is queued here, unlike in makeFolder(), because the file is still open for
    // writing.
    core_->checkAvailable();
    ReplicaEntry entry = core_->local->makeItem(parent, name, false);
    return Created{entry, core_->local->open(core_, entry.id, OpenMode{.write = true})};
}

ReplicaEntry Replica::makeFolder(ItemId parent, std::string_view name) {
    core_->checkAvailable();
    ReplicaEntry entry = core_->local->makeItem(parent, name, true);
    queue({entry.id});
    return entry;
}

void Replica::rename(ItemId parent, std::string_view name, ItemId newParent, std::string_view newName,
                     bool noReplace) {
    // The local rename happens first and answers the numbers of the items that now have something
    // to send. If it throws, nothing is queued.
    queue(core_->local->rename(parent, name, newParent, newName, noReplace));
}

void Replica::unlink(ItemId parent, std::string_view name) {
    // The removal kind carries the caller's expectation: unlink() asks for a file, removeFolder()
    // for an empty folder, and the path form remove() accepts either along with a folder's
    // contents.
    queue(core_->local->remove(parent, name, LocalChanges::Removal::file));
}

void Replica::removeFolder(ItemId parent, std::string_view name) {
    queue(core_->local->remove(parent, name, LocalChanges::Removal::emptyFolder));
}

ReplicaEntry Replica::setSize(ItemId id, std::int64_t size) {
    ReplicaEntry entry = core_->local->resize(id, size);
    // Settles like a new file's release: an editor may still rename it over another.
    core_->submitter->enqueue(id, true);
    return entry;
}

ReplicaEntry Replica::setModificationDate(ItemId id, foundation::Instant date) {
    return core_->local->setModificationDate(id, date);
}

void Replica::evict(ItemId id) {
    core_->local->evict(id);
}

void Replica::evict(const ItemIdentifier& identifier) {
    ItemId id = noItem;
    {
        // The root is found by its fixed number, other items by identifier. Just the number leaves
        // the block, since a record pointer may not outlive the lock and evict() runs without it.
        std::shared_lock lock(core_->mutex);
        const ReplicaItem* item = identifier == ItemIdentifier::rootContainer ? core_->table.find(rootItem)
                                                                              : core_->table.find(identifier);
        if (item == nullptr) {
            failWith(std::errc::no_such_file_or_directory, "no such item");
        }
        id = item->id;
    }
    evict(id);
}

ReplicaStatistics Replica::statistics() {
    ReplicaStatistics statistics;
    struct statvfs info {};
    // When statvfs fails, the volume fields keep their defaults and the call still succeeds. Block
    // counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes.
    if (::statvfs(core_->configuration.storeFolder.c_str(), &info) == 0) {
        statistics.blockSize = info.f_frsize;
        statistics.totalBlocks = info.f_blocks;
        statistics.freeBlocks = info.f_bfree;
        statistics.availableBlocks = info.f_bavail;
        statistics.freeFiles = info.f_ffree;
    }
    std::shared_lock lock(core_->mutex);
    statistics.files = core_->table.size();
    return statistics;
}

void Replica::setChangeListener(ReplicaChangeListener listener) {
    core_->setListener(std::move(listener));
}

void Replica::drain() {
    core_->submitter->drain();
}

void Replica::queue(const std::vector<ItemId>& ids) {
    for (ItemId id : ids) {
        core_->submitter->enqueue(id);
    }
}

void Replica::submitNow(const std::vector<ItemId>& ids) {
    for (ItemId id : ids) {
        core_->submitter->submitNow(id);
    }
}

// MARK: By path

ItemId Replica::resolve(std::string_view path) {
    // lookup() answers names it already knows without testing for closure, so a closed replica has
    // to be refused here.
    if (core_->isClosed()) {
        throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
    }
    auto names = splitPath(path);
    core_->ensureRoot();
    // Each name is looked up in the folder found before it: "/a/b" looks up "a" in the root, then
    // "b" in the item that answered. An unlisted folder on the way is listed by that lookup.
    ItemId current = rootItem;
    for (const auto& name : names) {
        current = lookup(current, name).id;
    }
    return current;
}

// Splits off the last name without looking it up, since it may not exist yet. "/a/b/c" gives the
// number of "/a/b" and "c"; "/a" gives the root and "a".
std::pair<ItemId, std::string> Replica::resolveParent(std::string_view path) {
    auto components = splitPath(path);
    if (components.empty()) {
        failWith(std::errc::invalid_argument, "the root has no parent");
    }
    std::string name = components.back();
    std::string parentPath = "/";
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        parentPath += (i == 0 ? "" : "/") + components[i];
    }
    return {resolve(parentPath), name};
}

std::vector<ReplicaEntry> Replica::list(std::string_view path) {
    return list(resolve(path));
}

ReplicaEntry Replica::stat(std::string_view path) {
    // The shortcut answers from the table alone and has no closed test of its own, so the test
    // stands here. "/a/b" is passed on as "a/b", and "/" as an empty path, which means the root's
    // own entry.
    if (path.starts_with('/') && !core_->isClosed()) {
        if (auto known = statListed(rootItem, path.substr(1))) {
            return *known;
        }
    }
    return attributes(resolve(path));
}

std::string Replica::read(std::string_view path, std::int64_t offset, std::size_t size) {
    auto handle = open(resolve(path), OpenMode{});
    // The buffer is made at the requested size and then cut to the count that read() answers.
    // Asking for 100 bytes when it answers 30 gives a string of 30.
    std::string bytes(size, '\0');
    bytes.resize(handle->read(offset, std::span<char>(bytes.data(), bytes.size())));
    return bytes;
}

ReplicaEntry Replica::createFile(std::string_view path) {
    auto [parent, name] = resolveParent(path);
    // Nothing is submitted here, so the file stays local until flush() or another submission takes
    // it.
    return core_->local->makeItem(parent, name, false);
}

ReplicaEntry Replica::createFolder(std::string_view path) {
    auto [parent, name] = resolveParent(path);
    ReplicaEntry made = core_->local->makeItem(parent, name, true);
    core_->submitter->submitNow(made.id);
    // Read again after the submission, because the extension's answer can change the identifier,
    // capabilities or even the name. The item number stays the same.
    return attributes(made.id);
}

void Replica::write(std::string_view path, std::int64_t offset, std::string_view bytes) {
    core_->local->writeBytes(resolve(path), offset, bytes);
}

void Replica::truncate(std::string_view path, std::int64_t size) {
    // Unlike setSize(), this does not enqueue the item; a later flush() of the path submits it.
    core_->local->resize(resolve(path), size);
}

void Replica::flush(std::string_view path) {
    core_->submitter->submitNow(resolve(path));
}

void Replica::rename(std::string_view from, std::string_view to) {
    // Both parents are resolved before the local rename, so a missing folder on either side fails
    // with nothing moved.
    auto [fromParent, name] = resolveParent(from);
    auto [toParent, newName] = resolveParent(to);
    submitNow(core_->local->rename(fromParent, name, toParent, newName, false));
}

void Replica::remove(std::string_view path) {
    auto [parent, name] = resolveParent(path);
    submitNow(core_->local->remove(parent, name, LocalChanges::Removal::anything));
}

void Replica::performAction(const ActionIdentifier& action, const std::vector<std::string>& paths) {
    std::vector<ItemIdentifier> identifiers;
    for (const auto& path : paths) {
        ItemId id = resolve(path);
        // Locked once for each path, after resolve() has returned, because resolve() takes the
        // same mutex. The identifier is copied into the list while the lock still protects the
        // record.
        std::shared_lock lock(core_->mutex);
        identifiers.push_back(core_->identifierOf(id));
    }
    core_->checkAvailable();
    try {
        core_->bridge.performAction(action, std::move(identifiers));
    } catch (...) {
        // A notAuthenticated failure suspends the domain here as it does for listings, and the
        // caller still receives the original error.
        core_->noteExtensionError(std::current_exception());
        throw;
    }
}

// MARK: The framework's side

void Replica::followWorkingSet() {
    core_->follower->followOnce();
}

bool Replica::resolveError(const Error& error) {
    // Any other error answers false and leaves a suspension in place, because resume() is then not
    // reached.
    return error.is(FileProviderErrorCode::notAuthenticated) && core_->resume();
}

bool Replica::isSuspended() const {
    return core_->isSuspended();
}

std::filesystem::path Replica::userVisibleUrl(const ItemIdentifier& identifier) const {
    const auto& mountFolder = core_->configuration.mountFolder;
    if (identifier == ItemIdentifier::rootContainer) {
        return mountFolder;
    }
    std::vector<std::string> names;
    {
        std::shared_lock lock(core_->mutex);
        const ReplicaItem* item = core_->table.find(identifier);
        // No chain means that the item is unknown or no longer connected to the root. Both are
        // reported as noSuchItem.
        auto chain = item != nullptr ? core_->table.chainToRoot(item->id) : std::nullopt;
        if (!chain) {
            throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
        }
        for (const ReplicaItem* each : *chain) {
            // A folder waiting for its deletion hides everything below it, so one such link makes
            // the whole path unavailable.
            if (each->deletePending) {
                throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
            }
            names.push_back(each->filename);
        }
    }
    std::filesystem::path path = mountFolder;
    // The chain was collected from the item upwards, so it is read backwards: names {"b", "a"}
    // become mountFolder/a/b.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path /= *name;
    }
    return path;
}

std::shared_ptr<Progress> Replica::globalProgress(Progress::FileOperationKind kind) const {
    return core_->bridge.globalProgress(kind);
}

} // namespace platform::fileprovider

#include "platform/fileprovider/host/local_changes.h"

#include "platform/fileprovider/host/content_fetcher.h"
#include "platform/fileprovider/host/desktop_trash.h"
#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/submitter.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/random_name.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

namespace files = foundation::files;
using foundation::UniqueFd;

void checkLocalName(std::string_view name) {
    if (!isValidPathComponent(name)) {
        hostLog().error("refused local name %{public}s: not a single path component", printableName(name));
        failWith(std::errc::invalid_argument, "not a single path component");
    }
    if (!isValidUtf8(name)) {
        hostLog().error("refused local name %{public}s: not UTF-8", printableName(name));
        failWith(std::errc::illegal_byte_sequence, "not UTF-8");
    }
    if (!fitsNameMaximum(name)) {
        failWith(std::errc::filename_too_long, "longer than a local name can be");
    }
}

// Where a new name may appear: anywhere but the desktop's trash folders at the drive's root.
void checkLocalPlace(ItemId parent, std::string_view name) {
    if (parent == rootItem && isDesktopTrashFolder(name)) {
        hostLog().info("refused the desktop's trash folder %{public}s at the drive's root",
                       printableName(name));
        failWith(std::errc::permission_denied, "the trash stays off the drive");
    }
}

void requireCapability(const ReplicaItem& item, ItemCapabilities capability) {
    if (!item.isNew && !item.excluded && !item.capabilities.contains(capability)) {
        failWith(std::errc::permission_denied, "the item does not allow this");
    }
}

ReplicaItem& requireItem(ItemTable& table, ItemId id) {
    ReplicaItem* item = table.find(id);
    if (item == nullptr) {
        failWith(std::errc::no_such_file_or_directory, "no such item");
    }
    return *item;
}

ReplicaItem& requireFolder(ItemTable& table, ItemId id) {
    ReplicaItem& folder = requireItem(table, id);
    if (!folder.isFolder) {
        failWith(std::errc::not_a_directory, folder.filename);
    }
    if (folder.deletePending) {
        failWith(std::errc::no_such_file_or_directory, folder.filename);
    }
    return folder;
}

ReplicaItem& requireChild(ItemTable& table, ItemId parent, std::string_view name) {
    requireFolder(table, parent);
    ReplicaItem* child = table.child(parent, name);
    if (child == nullptr) {
        failWith(std::errc::no_such_file_or_directory, name);
    }
    return *child;
}

// What the platform would call an item made here: a folder with the extension of a package or bundle
// is that package, any other folder a folder; a file has the type of its extension.
const ContentType* localContentType(const std::string& name, bool isFolder) {
    std::string extension = pathExtension(name);
    if (isFolder) {
        auto type = ContentType::fromFilenameExtension(extension, ContentType::directory());
        return internedContentType(type && !type->isDynamic() ? *type : ContentType::folder());
    }
    return internedContentType(ContentType::fromFilenameExtension(extension).value_or(ContentType::data()));
}

ItemFields placementFields() {
    return ItemFields::filename | ItemFields::parentItemIdentifier;
}

std::shared_ptr<Flight> submissionOf(const ReplicaCore& core, ItemId id) {
    const auto* activity = core.activityOf(id);
    return activity != nullptr ? activity->submission : nullptr;
}

// A synced file whose identity a save may give to new contents.
bool isSyncedFile(const ReplicaItem& item) {
    return !item.isFolder && !item.isNew && !item.excluded && !item.deletePending &&
           item.capabilities.contains(ItemCapabilities::allowsWriting);
}

// An item that is the new contents of another: a file made here that never reached the extension
// (never sent, or refused for its name), renamed over a file the extension has.
bool isSafeSave(const ReplicaItem& item, const ReplicaItem& replaced, const ReplicaCore& core) {
    bool neverSent = item.isNew && (!item.createAttempted || item.excluded);
    return !item.isFolder && neverSent && !submissionOf(core, item.id) && isSyncedFile(replaced);
}

// Keeps the item's identity on the extension's side, to be deleted there: a hidden record under the
// root. Nothing for an item the extension never had.
void buryIdentity(ReplicaCore& core, ReplicaCore::Step& step, const ReplicaItem& old,
                  std::vector<ItemId>& toSend) {
    if (old.excluded || (old.isNew && !old.createAttempted)) {
        return;
    }
    ReplicaItem grave;
    grave.id = core.table.allocateId();
    grave.parent = rootItem;
    grave.identifier = old.identifier;
    grave.filename = old.filename;
    grave.contentType = old.contentType;
    grave.capabilities = old.capabilities;
    grave.version = old.version;
    grave.isNew = old.isNew;
    grave.createAttempted = old.createAttempted;
    grave.deletePending = true;
    ReplicaItem& buried = core.table.insert(std::move(grave));
    step.write(buried);
    toSend.push_back(buried.id);
}

// A local change of fields: pending for an item the extension has; for a new item, which is sent
// whole, only while its creation is under way (the creation may carry the item as it was before, even
// when it is sent again after a crash, so the change follows as a modification).
void noteLocalChange(ReplicaCore& core, ReplicaCore::Step& step, ReplicaItem& item, ItemFields fields) {
    if (item.isNew || item.excluded) {
        if (auto* activity = core.activityOf(item.id); activity != nullptr && activity->submission) {
            core.markPending(step, item, fields);
        }
        step.write(item);
        return;
    }
    core.markPending(step, item, fields);
}

// Removes an item here: one never sent to the extension goes at once, any other (a new one whose
// creation was sent, too) is hidden with its deletion pending. Answers the items whose deletion is to
// be sent.
void removeItem(ReplicaCore& core, ReplicaCore::Step& step, ReplicaItem& item, std::vector<ItemId>& toSend) {
    auto isLocalOnly = [&](const ReplicaItem& each) {
        const auto* activity = core.activityOf(each.id);
        bool neverSent = (each.isNew && !each.createAttempted) || each.excluded;
        return neverSent && !(activity != nullptr && activity->submission);
    };
    if (!isLocalOnly(item)) {
        item.deletePending = true;
        core.table.refreshVisibility(item);
        step.write(item);
        toSend.push_back(item.id);
        return;
    }
    core.dropNeverSent(step, item.id, toSend);
}

// The new file takes over the replaced one: its identifier, version and place, with its own contents
// pending as the new version.
void mergeInto(ReplicaCore& core, ReplicaCore::Step& step, ReplicaItem& item, ReplicaItem& replaced) {
    ReplicaItem original = replaced;
    step.removeFileLater(original.contentFile);
    step.remove(original.id);
    core.table.erase(original.id);
    core.tidyActivity(original.id);
    core.table.setIdentifier(item, original.identifier);
    core.table.place(item, original.parent, original.filename);
    item.version = original.version;
    item.capabilities = original.capabilities;
    item.contentPolicy = original.contentPolicy;
    item.creationDate = original.creationDate;
    item.contentType = original.contentType;
    item.isNew = false;
    item.createAttempted = false;
    item.excluded = false;
    item.pendingFields = original.pendingFields | ItemFields::contents;
    step.write(item);
}

// A file made here takes the identity of a synced file that just left its name: the save's new
// contents become the original's next version, and the original stays here as a new file under the
// name it moved to (sent only if it is kept there). The original's row is written before the item's
// in the step, as the item takes its identifier.
void takeOver(ReplicaCore& core, ReplicaCore::Step& step, ReplicaItem& item, ReplicaItem& departed,
              bool placementPending, std::vector<ItemId>& toSend) {
    ReplicaItem old = item;
    ReplicaItem original = departed;
    // The extension still has the original where it was unless its move was sent.
    bool placementSent = !original.pendingFields.intersects(placementFields()) || placementPending;
    core.table.setIdentifier(departed, ItemIdentifier{randomUuid()});
    departed.version = ItemVersion{};
    departed.capabilities = ItemSnapshot::defaultCapabilities();
    departed.contentPolicy = ContentPolicy::inherited;
    departed.isNew = true;
    departed.createAttempted = false;
    departed.uploadAttempted = false;
    departed.pendingFields = ItemFields{};
    step.write(departed);
    core.table.setIdentifier(item, original.identifier);
    item.version = original.version;
    item.capabilities = original.capabilities;
    item.contentPolicy = original.contentPolicy;
    item.creationDate = original.creationDate;
    item.contentType = original.contentType;
    item.isNew = false;
    item.createAttempted = false;
    item.uploadAttempted = false;
    item.excluded = false;
    item.pendingFields = ItemFields::contents | (original.pendingFields - placementFields()) |
                         (placementSent ? placementFields() : ItemFields{});
    step.write(item);
    buryIdentity(core, step, old, toSend);
    toSend.push_back(item.id);
}

} // namespace

LocalChanges::Clock::duration LocalChanges::saveWindowNow() const {
    return std::max<Clock::duration>(saveWindow, core_.configuration.settleDelay);
}

void LocalChanges::forgetOldSaves() {
    auto oldest = Clock::now() - saveWindowNow();
    std::erase_if(departures_, [&](const Departure& departure) { return departure.at < oldest; });
    std::erase_if(madeAt_, [&](const auto& made) { return made.second < oldest; });
}

bool LocalChanges::madeRecently(ItemId id) const {
    auto made = madeAt_.find(id);
    return made != madeAt_.end() && made->second >= Clock::now() - saveWindowNow();
}

std::pair<ReplicaItem*, bool> LocalChanges::departedFrom(ItemId parent, std::string_view name,
                                                         const ReplicaItem& arriving) {
    forgetOldSaves();
    bool neverSent = arriving.isNew && (!arriving.createAttempted || arriving.excluded);
    if (arriving.isFolder || arriving.deletePending || !(neverSent || madeRecently(arriving.id)) ||
        submissionOf(core_, arriving.id)) {
        return {nullptr, false};
    }
    auto departure = std::find_if(departures_.rbegin(), departures_.rend(), [&](const Departure& each) {
        return each.parent == parent && each.name == name;
    });
    if (departure == departures_.rend()) {
        return {nullptr, false};
    }
    ReplicaItem* departed = core_.table.find(departure->item);
    bool placementPending = departure->placementPending;
    departures_.erase(std::next(departure).base());
    const auto* activity = departed != nullptr ? core_.activityOf(departed->id) : nullptr;
    bool idle = activity == nullptr ||
                (!activity->fetch && !activity->submission && !activity->copying && activity->writers == 0);
    if (departed == nullptr || departed == &arriving || !isSyncedFile(*departed) ||
        !departed->hasCurrentContents() || !idle) {
        return {nullptr, false};
    }
    return {departed, placementPending};
}

ReplicaEntry LocalChanges::makeItem(ItemId parentId, std::string_view name, bool isFolder) {
    checkLocalName(name);
    checkLocalPlace(parentId, name);
    core_.ensureListed(parentId);
    std::string madeFile;
    ReplicaEntry entry;
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem& parent = requireFolder(core_.table, parentId);
        if (core_.table.child(parentId, name) != nullptr) {
            failWith(std::errc::file_exists, name);
        }
        requireCapability(parent, ItemCapabilities::allowsAddingSubItems);
        auto now = std::chrono::system_clock::now();
        ReplicaItem record;
        record.id = core_.table.allocateId();
        record.parent = parentId;
        record.identifier = ItemIdentifier{randomUuid()};
        record.filename = name;
        record.isFolder = isFolder;
        record.contentType = localContentType(record.filename, isFolder);
        record.capabilities = ItemSnapshot::defaultCapabilities();
        record.creationDate = now;
        record.contentModificationDate = now;
        record.isNew = true;
        record.listed = isFolder;
        if (!isFolder) {
            madeFile = record.contentFile = ReplicaStore::newContentFileName();
            record.documentSize = 0;
        }
        ReplicaItem& made = core_.table.insert(std::move(record));
        if (!isFolder) {
            if (auto [departed, placementPending] = departedFrom(parentId, name, made); departed != nullptr) {
                // An editor that moved the original away writes its new contents under the name; they
                // are sent when it lets go.
                std::vector<ItemId> nothingSent;
                takeOver(core_, step, made, *departed, placementPending, nothingSent);
            } else {
                madeAt_[made.id] = Clock::now();
            }
        }
        // After the original's row, whose identifier it may have taken.
        step.write(made);
        step.commit();
        entry = core_.entryFor(made);
    }
    step.finish();
    if (!madeFile.empty()) {
        core_.store.createContentFile(madeFile);
    }
    return entry;
}

std::vector<ItemId> LocalChanges::rename(ItemId fromParent, std::string_view name, ItemId toParent,
                                         std::string_view newName, bool noReplace) {
    checkLocalName(newName);
    checkLocalPlace(toParent, newName);
    core_.ensureListed(fromParent);
    core_.ensureListed(toParent);
    while (true) {
        std::vector<ItemId> toSend;
        std::shared_ptr<Flight> busy;
        ItemId departing = noItem;
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            ReplicaItem& item = requireChild(core_.table, fromParent, name);
            ReplicaItem& target = requireFolder(core_.table, toParent);
            if (core_.table.isInside(toParent, item.id)) {
                failWith(std::errc::invalid_argument, "a folder cannot move into itself");
            }
            ReplicaItem* replaced = core_.table.child(toParent, newName);
            if (replaced == &item) {
                return {};
            }
            if (replaced != nullptr) {
                if (noReplace) {
                    failWith(std::errc::file_exists, newName);
                }
                if (item.isFolder && !replaced->isFolder) {
                    failWith(std::errc::not_a_directory, newName);
                }
                if (!item.isFolder && replaced->isFolder) {
                    failWith(std::errc::is_a_directory, newName);
                }
                if (replaced->isFolder && (!replaced->listed || core_.table.childCount(replaced->id) > 0)) {
                    failWith(std::errc::directory_not_empty, newName);
                }
                requireCapability(*replaced, ItemCapabilities::allowsDeleting);
            }
            bool moves = toParent != item.parent;
            bool renames = newName != item.filename;
            if (moves) {
                requireCapability(item, ItemCapabilities::allowsReparenting);
                requireCapability(target, ItemCapabilities::allowsAddingSubItems);
            }
            if (renames) {
                requireCapability(item, ItemCapabilities::allowsRenaming);
            }
            forgetOldSaves();
            bool fresh = !item.isFolder && madeRecently(item.id);
            bool overSyncedFile = replaced != nullptr && isSyncedFile(*replaced);
            if (fresh && overSyncedFile && submissionOf(core_, item.id)) {
                // A save's new file whose creation is on its way: what it becomes depends on the answer.
                busy = submissionOf(core_, item.id);
            } else if (replaced != nullptr && (isSafeSave(item, *replaced, core_) ||
                                               (fresh && !item.deletePending && overSyncedFile))) {
                if (auto submission = submissionOf(core_, replaced->id)) {
                    // Its earlier version is still on its way: the new one is based on that one's answer.
                    busy = submission;
                } else {
                    // A new file the extension has already (made due by an fsync) is folded in too.
                    ReplicaItem old = item;
                    mergeInto(core_, step, item, *replaced);
                    buryIdentity(core_, step, old, toSend);
                    madeAt_.erase(item.id);
                    toSend.push_back(item.id);
                }
            } else if (auto [departed, placementPending] =
                           replaced == nullptr ? departedFrom(toParent, newName, item)
                                               : std::pair<ReplicaItem*, bool>{nullptr, false};
                       departed != nullptr) {
                core_.table.place(item, toParent, std::string(newName));
                takeOver(core_, step, item, *departed, placementPending, toSend);
                madeAt_.erase(item.id);
            } else {
                if (isSyncedFile(item) && (moves || renames)) {
                    // Held back for the settle delay: an editor may write the new contents under the
                    // name it leaves.
                    departures_.push_back(Departure{item.parent, item.filename, item.id, Clock::now(),
                                                    item.pendingFields.intersects(placementFields())});
                    departing = item.id;
                }
                if (replaced != nullptr) {
                    removeItem(core_, step, *replaced, toSend);
                }
                core_.table.place(item, toParent, std::string(newName));
                if (item.isNew) {
                    item.contentType = localContentType(item.filename, item.isFolder);
                }
                if (item.isNew && item.excluded) {
                    // Refused for its old name, perhaps: under a new one it is offered again.
                    item.excluded = false;
                    item.createAttempted = false;
                }
                ItemFields fields = (moves ? ItemFields::parentItemIdentifier : ItemFields{}) |
                                    (renames ? ItemFields::filename : ItemFields{});
                noteLocalChange(core_, step, item, fields);
                toSend.push_back(item.id);
            }
            if (!busy) {
                step.commit();
            }
        }
        if (busy) {
            busy->waitFor(std::chrono::hours(24));
            continue;
        }
        step.finish();
        if (departing != noItem) {
            core_.submitter->enqueue(departing, true);
        }
        return toSend;
    }
}

std::vector<ItemId> LocalChanges::remove(ItemId parent, std::string_view name, Removal removal) {
    core_.ensureListed(parent);
    ItemId id = noItem;
    {
        std::shared_lock lock(core_.mutex);
        ReplicaItem& item = requireChild(core_.table, parent, name);
        id = item.id;
        if (removal == Removal::file && item.isFolder) {
            failWith(std::errc::is_a_directory, name);
        }
        if (removal == Removal::emptyFolder && !item.isFolder) {
            failWith(std::errc::not_a_directory, name);
        }
    }
    if (removal == Removal::emptyFolder) {
        // Children the extension has but nobody listed yet count as well.
        core_.ensureListed(id);
    }
    std::vector<ItemId> toSend;
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem& item = requireChild(core_.table, parent, name);
        if (removal == Removal::emptyFolder && core_.table.childCount(item.id) > 0) {
            failWith(std::errc::directory_not_empty, name);
        }
        requireCapability(item, ItemCapabilities::allowsDeleting);
        removeItem(core_, step, item, toSend);
        step.commit();
    }
    step.finish();
    return toSend;
}

ReplicaEntry LocalChanges::resize(ItemId id, std::int64_t size) {
    if (size < 0) {
        failWith(std::errc::invalid_argument, "a negative size");
    }
    {
        std::shared_lock lock(core_.mutex);
        ReplicaItem& item = requireItem(core_.table, id);
        if (item.isFolder) {
            failWith(std::errc::is_a_directory, item.filename);
        }
        requireCapability(item, ItemCapabilities::allowsWriting);
    }
    if (size > 0) {
        auto handle = open(core_.shared_from_this(), id, OpenMode{.write = true});
        handle->leavePendingOnRelease();
        handle->truncate(size);
        handle.reset();
        std::shared_lock lock(core_.mutex);
        return core_.entryFor(requireItem(core_.table, id));
    }
    // Emptied: a fresh file, so nothing is fetched and an upload reading the old one is left alone.
    std::string madeFile;
    ReplicaEntry entry;
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem& item = requireItem(core_.table, id);
        const auto* activity = core_.activityOf(id);
        bool uploaded = activity != nullptr && !activity->uploadingFile.empty() &&
                        activity->uploadingFile == item.contentFile;
        if (!uploaded) {
            step.removeFileLater(item.contentFile);
        }
        madeFile = item.contentFile = ReplicaStore::newContentFileName();
        item.documentSize = 0;
        item.contentModificationDate = std::chrono::system_clock::now();
        item.dateSetHere = false;
        noteLocalChange(core_, step, item, ItemFields::contents);
        step.commit();
        entry = core_.entryFor(item);
    }
    step.finish();
    core_.store.createContentFile(madeFile);
    return entry;
}

void LocalChanges::writeBytes(ItemId id, std::int64_t offset, std::string_view bytes) {
    auto handle = open(core_.shared_from_this(), id, OpenMode{.write = true});
    handle->leavePendingOnRelease();
    handle->write(offset, std::span<const char>(bytes.data(), bytes.size()));
}

ReplicaEntry LocalChanges::setModificationDate(ItemId id, foundation::Instant date) {
    ReplicaEntry entry;
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem& item = requireItem(core_.table, id);
        requireCapability(item, item.isFolder ? ItemCapabilities::allowsAddingSubItems
                                              : ItemCapabilities::allowsWriting);
        item.contentModificationDate = date;
        item.dateSetHere = true;
        noteLocalChange(core_, step, item, ItemFields::contentModificationDate);
        step.commit();
        entry = core_.entryFor(item);
    }
    step.finish();
    return entry;
}

void LocalChanges::evict(ItemId id) {
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        requireItem(core_.table, id);
        auto all = core_.table.subtree(id);
        for (ItemId each : all) {
            const ReplicaItem* item = core_.table.find(each);
            const auto* activity = core_.activityOf(each);
            if (item != nullptr && !item->isFolder && !item->contentFile.empty() &&
                (item->hasUnsyncedChanges() ||
                 (activity != nullptr && (activity->writers > 0 || activity->submission)))) {
                failWith(std::errc::device_or_resource_busy, item->filename);
            }
        }
        for (ItemId each : all) {
            ReplicaItem* item = core_.table.find(each);
            if (item != nullptr && !item->isFolder && !item->contentFile.empty()) {
                step.removeFileLater(std::move(item->contentFile));
                item->contentFile.clear();
                step.write(*item);
                // A mount drops its cached pages, so a later read fetches the contents again.
                step.tell({ReplicaChange::Kind::contents, item->id, item->parent, {}});
            }
        }
        step.commit();
    }
    step.finish();
}

std::unique_ptr<ReplicaHandle> LocalChanges::open(const std::shared_ptr<ReplicaCore>& core, ItemId id,
                                                  OpenMode mode, Waiting waiting) {
    {
        std::shared_lock lock(core_.mutex);
        ReplicaItem& item = requireItem(core_.table, id);
        if (item.isFolder) {
            failWith(std::errc::is_a_directory, item.filename);
        }
        requireCapability(item, ItemCapabilities::allowsReading);
        if (mode.write) {
            requireCapability(item, ItemCapabilities::allowsWriting);
        }
    }
    if (mode.write && mode.truncate) {
        resize(id, 0);
    }
    for (int attempt = 0;; ++attempt) {
        core_.fetcher->ensureCurrent(id, waiting);
        std::shared_ptr<Flight> copying;
        std::string copyFrom;
        {
            std::unique_lock lock(core_.mutex);
            ReplicaItem& item = requireItem(core_.table, id);
            auto& activity = core_.activityFor(id);
            if (item.hasCurrentContents()) {
                if (mode.write && activity.copying) {
                    copying = activity.copying;
                } else if (mode.write && !activity.uploadingFile.empty() &&
                           activity.uploadingFile == item.contentFile) {
                    // An upload reads this file: the writer gets a copy of its own.
                    copying = activity.copying = std::make_shared<Flight>();
                    copyFrom = item.contentFile;
                } else {
                    auto path = core_.store.contentPath(item.contentFile);
                    UniqueFd fd(
                        ::open(path.c_str(), (mode.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW));
                    if (!fd) {
                        files::throwErrno("cannot open contents", path, errno);
                    }
                    (mode.write ? activity.writers : activity.readers) += 1;
                    return std::make_unique<ReplicaHandle>(core, id, std::move(fd), mode.write);
                }
            } else {
                core_.tidyActivity(id);
            }
        }
        if (!copyFrom.empty()) {
            std::string copy;
            std::exception_ptr error;
            try {
                copy = core_.store.copyContentFile(copyFrom);
            } catch (...) {
                error = std::current_exception();
            }
            ReplicaCore::Step step(core_);
            {
                std::unique_lock lock(core_.mutex);
                auto& activity = core_.activityFor(id);
                activity.copying.reset();
                ReplicaItem* item = core_.table.find(id);
                if (!error && item != nullptr && item->contentFile == copyFrom &&
                    activity.uploadingFile == copyFrom) {
                    // The upload's file stays named until its answer is in.
                    item->uploadedFile = copyFrom;
                    item->contentFile = copy;
                    step.write(*item);
                } else if (!error) {
                    step.removeFileLater(copy);
                }
                core_.tidyActivity(id);
                try {
                    step.commit();
                } catch (...) {
                    error = error ? error : std::current_exception();
                }
            }
            step.finish();
            copying->finish(error);
            if (error) {
                std::rethrow_exception(error);
            }
        } else if (copying) {
            copying->join();
        }
        if (attempt >= 8) {
            failWith(std::errc::resource_unavailable_try_again, "the contents kept changing");
        }
    }
}

void LocalChanges::prepareWrite(ItemId id, std::int64_t end, bool truncating) {
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem* item = core_.table.find(id);
        if (item == nullptr) {
            // Deleted while open: the bytes go to the open file, as they would on a disk.
            return;
        }
        bool needsMark =
            !item->isNew && !item->excluded && !item->pendingFields.contains(ItemFields::contents);
        const auto* activity = core_.activityOf(id);
        bool duringSubmission = activity != nullptr && activity->submission;
        item->documentSize = truncating ? end : std::max(item->documentSize.value_or(0), end);
        item->contentModificationDate = std::chrono::system_clock::now();
        item->dateSetHere = false;
        if (!needsMark && !duringSubmission) {
            return;
        }
        noteLocalChange(core_, step, *item, ItemFields::contents);
        step.commit();
    }
    step.finish();
}

void LocalChanges::release(ItemId id, bool writable, bool written, bool queue, int fd) noexcept {
    try {
        bool send = false;
        bool settle = false;
        bool refresh = false;
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            auto& activity = core_.activityFor(id);
            (writable ? activity.writers : activity.readers) -= 1;
            ReplicaItem* item = core_.table.find(id);
            if (item != nullptr && written) {
                struct stat info {};
                if (::fstat(fd, &info) == 0) {
                    item->documentSize = std::int64_t(info.st_size);
                }
                step.write(*item);
            }
            if (item != nullptr && writable && activity.writers == 0) {
                send = queue && item->hasUnsyncedChanges() && !item->excluded;
                settle = item->isNew;
            }
            if (item != nullptr && activity.writers == 0 && activity.refreshWhenReleased &&
                !item->hasUnsyncedChanges()) {
                activity.refreshWhenReleased = false;
                refresh = true;
            }
            core_.tidyActivity(id);
            step.commit();
        }
        step.finish();
        if (refresh) {
            core_.submitter->enqueueRefresh(id);
        }
        if (send) {
            core_.submitter->enqueue(id, settle);
        }
    } catch (const std::exception& error) {
        hostLog().error("releasing a handle failed: %{public}s", error.what());
    }
}

} // namespace platform::fileprovider

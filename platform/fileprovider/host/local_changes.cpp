/*
 * Applies a user's changes to the item table and hands out handles on stored contents. The pattern
 * for a change is to check the arguments, list the folders involved while no lock is held, then
 * take the exclusive lock, look the items up, check capabilities, edit them through a `Step` and
 * commit it before unlocking; `finish` and work on content files follow once the lock is gone.
 * Byte writes go through a handle from `open`, which brackets each write with `prepareWrite` and
 * `finishWrite` and ends in `release`. The table and the per-item activities (open writers,
 * uploads, copies, submissions) are shared state under the core's mutex, so anything learnt before
 * an unlock is looked up again after it.
 */
#include "platform/fileprovider/host/local_changes.h"

#include "platform/fileprovider/host/content_fetcher.h"
#include "platform/fileprovider/host/desktop_trash.h"
#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/submitter.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/files.h"
#include "platform/foundation/uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

namespace files = foundation::files;
using foundation::UniqueFd;

// The component check comes before the encoding check, so a name that fails both is answered with
// EINVAL, not EILSEQ.
void checkLocalName(std::string_view name) {
    requireFitsPathComponent(name);
    if (!isValidPathComponent(name)) {
        hostLog().error("refused local name %{public}s: not a single path component", printableName(name));
        failWith(std::errc::invalid_argument, "not a single path component");
    }
    if (!isValidUtf8(name)) {
        hostLog().error("refused local name %{public}s: not UTF-8", printableName(name));
        failWith(std::errc::illegal_byte_sequence, "not UTF-8");
    }
}

// Does not look at the item's kind: callers ask only for folders, so a plain file of the same name
// passes.
void refuseDesktopTrash(ItemId parent, std::string_view name) {
    if (isDesktopTrashFolder(parent, name)) {
        failWith(std::errc::operation_not_permitted, "the desktop's trash stays off the drive");
    }
}

void requireCapability(const ReplicaItem& item, ItemCapabilities capability) {
    // A new or excluded item passes whatever its capabilities say; only for the others do they
    // decide.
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
    // A lookup by number still finds an item whose deletion is pending, unlike a lookup by name,
    // so it has to be turned away here or children could be added to a folder that is going away.
    if (folder.deletePending) {
        failWith(std::errc::no_such_file_or_directory, folder.filename);
    }
    return folder;
}

ReplicaItem& requireChild(ItemTable& table, ItemId parent, std::string_view name) {
    // Checks the parent first, so a missing or dying parent and a parent that is a file get their
    // own errors instead of a plain "not found" for the name.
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
        // Only a declared type makes a package. A folder called "notes.v2" whose extension gives
        // no type, or just a dynamic one, stays a plain folder, while a file may keep a dynamic
        // type.
        auto type = ContentType::fromFilenameExtension(extension, ContentType::directory());
        return internedContentType(type && !type->isDynamic() ? *type : ContentType::folder());
    }
    return internedContentType(ContentType::fromFilenameExtension(extension).value_or(ContentType::data()));
}

// A folder's entries changed here: a name was made, taken away or given to another item.
void noteEntriesChanged(ReplicaCore::Step& step, ReplicaItem& folder, foundation::Instant now) {
    // Only the local date changes and no field is marked pending, so this alone gives the
    // extension nothing to learn about the folder.
    folder.localModificationDate = now;
    step.write(folder);
}

// An item that is the new contents of another: a file made here that never reached the extension
// (never sent, or refused for its name), renamed over a file the extension has.
bool isSafeSave(const ReplicaItem& item, const ReplicaItem& replaced, const ReplicaCore& core) {
    const auto* activity = core.activityOf(item.id);
    // An item marked new with `createAttempted` set may already exist at the extension, so it does
    // not qualify, unless it was excluded. A submission still running rules it out as well,
    // whatever the flags say.
    bool neverSent = item.isNew && (!item.createAttempted || item.excluded);
    return !item.isFolder && !replaced.isFolder && neverSent &&
           !(activity != nullptr && activity->submission) && !replaced.isNew && !replaced.excluded &&
           !replaced.deletePending && replaced.capabilities.contains(ItemCapabilities::allowsWriting);
}

// A local change of fields: pending for an item the extension has; for a new item, which is sent
// whole, only while its creation is under way (the creation may carry the item as it was before, even
// when it is sent again after a crash, so the change follows as a modification).
void noteLocalChange(ReplicaCore& core, ReplicaCore::Step& step, ReplicaItem& item, ItemFields fields) {
    if (item.isNew || item.excluded) {
        // Without a submission a new item needs no mark, as its later creation reads the current
        // record. With one running, a rename from "a" to "b" would be lost if the creation had
        // already picked up "a", hence the mark.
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
    // Anything the extension might know of must stay in the table until its deletion is answered.
    // Refreshing the visibility right after setting the mark frees the name, so a caller can put
    // another item there under the same lock.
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
    // A copy is needed because erasing the item below ends the life of what `replaced` refers to,
    // while its fields are still read afterwards.
    ReplicaItem original = replaced;
    step.removeFileLater(original.contentFile);
    step.remove(original.id);
    // Must come before the identifier and the place are handed over: identifiers are distinct in
    // the table, and an item placed under a name that a visible sibling holds would be hidden.
    core.table.erase(original.id);
    core.tidyActivity(original.id);
    core.table.setIdentifier(item, original.identifier);
    core.table.place(item, original.parent, original.filename);
    item.version = original.version;
    item.capabilities = original.capabilities;
    item.contentPolicy = original.contentPolicy;
    item.creationDate = original.creationDate;
    item.contentType = original.contentType;
    // From here on the item counts as one the extension has, so its contents go out as a
    // modification of the original and not as a creation. Its number stays that of the new file;
    // the replaced file's number is gone.
    item.isNew = false;
    item.createAttempted = false;
    item.excluded = false;
    // Changes of the original that were not sent yet are kept. If its rename was still pending,
    // the result has both the file name and the contents pending.
    item.pendingFields = original.pendingFields | ItemFields::contents;
    step.write(item);
}

} // namespace

ReplicaEntry LocalChanges::makeItem(ItemId parentId, std::string_view name, bool isFolder) {
    checkLocalName(name);
    if (isFolder) {
        refuseDesktopTrash(parentId, name);
    }
    // Done before the lock is taken, so that names the extension has in this folder are in the
    // table when the new name is checked against them.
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
        record.identifier = ItemIdentifier{foundation::Uuid::random().uuidString()};
        record.filename = name;
        record.isFolder = isFolder;
        record.contentType = localContentType(record.filename, isFolder);
        record.capabilities = ItemSnapshot::defaultCapabilities();
        record.creationDate = now;
        record.contentModificationDate = now;
        record.localModificationDate = now;
        record.isNew = true;
        // A folder made here has nothing at the extension to list, so it counts as listed from the
        // start. `rename` relies on the flag: it takes a folder that is not listed for one that is
        // not empty.
        record.listed = isFolder;
        if (!isFolder) {
            // The name is kept outside the record because the record is moved into the table and
            // the file is made only after the lock is released. For a folder it stays empty, and
            // no file is made.
            madeFile = record.contentFile = ReplicaStore::newContentFileName();
            record.documentSize = 0;
        }
        ReplicaItem& made = core_.table.insert(std::move(record));
        step.write(made);
        noteEntriesChanged(step, parent, now);
        step.commit();
        // Taken while the lock is held, since another thread may change or erase the item as soon
        // as it is released.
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
    core_.ensureListed(fromParent);
    core_.ensureListed(toParent);
    // Each pass starts over with a new step and new lookups, because the items may have changed
    // while an earlier pass waited. A pass that ends in waiting has changed nothing in the table.
    while (true) {
        std::vector<ItemId> toSend;
        std::shared_ptr<Flight> busy;
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            ReplicaItem& item = requireChild(core_.table, fromParent, name);
            ReplicaItem& target = requireFolder(core_.table, toParent);
            // Moving folder A into its own child B is caught here: the chain from B upwards meets
            // A. Without this the two would hang on each other and no longer reach the root.
            if (core_.table.isInside(toParent, item.id)) {
                failWith(std::errc::invalid_argument, "a folder cannot move into itself");
            }
            ReplicaItem* replaced = core_.table.child(toParent, newName);
            // Renaming an item to the place it already has succeeds with nothing to send. It comes
            // before the `noReplace` check, which would otherwise report the item as its own
            // obstacle.
            if (replaced == &item) {
                return {};
            }
            if (item.isFolder) {
                refuseDesktopTrash(toParent, newName);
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
                // A folder that was not listed yet may have children the table does not know, so
                // it is treated as not empty even when its child count is 0.
                if (replaced->isFolder && (!replaced->listed || core_.table.childCount(replaced->id) > 0)) {
                    failWith(std::errc::directory_not_empty, newName);
                }
                // Asked for a safe save too, although the replaced file's identity lives on in
                // that case.
                requireCapability(*replaced, ItemCapabilities::allowsDeleting);
            }
            // Both are worked out before `place` overwrites the parent and the name. Going from
            // "a.txt" to "b.txt" in one folder gives only `renames`, so only the renaming
            // capability is asked for and only the file name is marked.
            bool moves = toParent != item.parent;
            bool renames = newName != item.filename;
            if (moves) {
                requireCapability(item, ItemCapabilities::allowsReparenting);
                requireCapability(target, ItemCapabilities::allowsAddingSubItems);
            }
            if (renames) {
                requireCapability(item, ItemCapabilities::allowsRenaming);
            }
            if (replaced != nullptr && isSafeSave(item, *replaced, core_)) {
                if (const auto* activity = core_.activityOf(replaced->id);
                    activity != nullptr && activity->submission) {
                    // Its earlier version is still on its way: the new one is based on that one's answer.
                    busy = activity->submission;
                } else {
                    mergeInto(core_, step, item, *replaced);
                    toSend.push_back(item.id);
                }
            } else {
                // The replaced item has to leave the name first, or the moved one would be hidden
                // behind it. This also puts its number ahead of the moved item's in the answer
                // when its deletion must be sent.
                if (replaced != nullptr) {
                    removeItem(core_, step, *replaced, toSend);
                }
                core_.table.place(item, toParent, std::string(newName));
                // A new item's type follows its name, so "draft" renamed to "draft.txt" gets the
                // type of the new extension. An item the extension has keeps the type it came
                // with.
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
                auto now = std::chrono::system_clock::now();
                noteEntriesChanged(step, requireFolder(core_.table, fromParent), now);
                if (toParent != fromParent) {
                    noteEntriesChanged(step, target, now);
                }
                step.commit();
            }
        }
        if (busy) {
            // Waits with the lock released, as the submission's answer needs the table to be
            // recorded. The shared pointer keeps the flight alive even after the activity lets go
            // of it.
            busy->waitFor(std::chrono::hours(24));
            continue;
        }
        step.finish();
        return toSend;
    }
}

std::vector<ItemId> LocalChanges::remove(ItemId parent, std::string_view name, Removal removal) {
    core_.ensureListed(parent);
    ItemId id = noItem;
    {
        // The first look only finds the number and checks the kind. `Removal::anything` passes
        // both checks, so a folder can then be removed together with its children.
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
        // Looked up again by name, since the lock was released for the listing and the item may
        // have been renamed, removed or given children meanwhile.
        ReplicaItem& item = requireChild(core_.table, parent, name);
        if (removal == Removal::emptyFolder && core_.table.childCount(item.id) > 0) {
            failWith(std::errc::directory_not_empty, name);
        }
        requireCapability(item, ItemCapabilities::allowsDeleting);
        removeItem(core_, step, item, toSend);
        noteEntriesChanged(step, requireFolder(core_.table, parent), std::chrono::system_clock::now());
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
    // A size above 0 needs the present contents, so it goes through a handle like any other write;
    // `open` fetches them first if needed. No truncating mode is passed, so `open` does not call
    // back into this method.
    if (size > 0) {
        auto handle = open(core_.shared_from_this(), id, OpenMode{.write = true});
        handle->leavePendingOnRelease();
        handle->truncate(size);
        // The handle must go before the lock is taken, because its destructor calls `release`,
        // which takes the same mutex exclusively. `release` also records the size found on disk,
        // which the entry below then shows.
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
        // When the upload is reading file "a" and the item still names "a", that file is left in
        // place; otherwise the old file is dropped once the step is done. In both cases the item
        // moves on to a new file name.
        bool uploaded = activity != nullptr && !activity->uploadingFile.empty() &&
                        activity->uploadingFile == item.contentFile;
        if (!uploaded) {
            step.removeFileLater(item.contentFile);
        }
        madeFile = item.contentFile = ReplicaStore::newContentFileName();
        item.documentSize = 0;
        item.localModificationDate = std::chrono::system_clock::now();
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
    // The handle goes out of scope right after the write, and the `release` this triggers stores
    // the final size.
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
        // Kept here only, as the server takes no dates: nothing is sent, so a new file's creation is
        // not made due by it (a copying program dates its temporary file before renaming it).
        item.localModificationDate = date;
        step.write(item);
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
        // Works in two passes under one lock: the first only checks, the second only changes. One
        // busy file among a hundred therefore leaves all hundred as they were. Files without
        // stored contents are skipped in both, and open readers do not count as busy.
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
                // A moved-from string may hold anything, so it is cleared explicitly: an empty
                // name is how the item says it has no stored contents.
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
    // Emptying first means that the old contents are neither fetched nor copied for a writer that
    // is about to discard them.
    if (mode.write && mode.truncate) {
        resize(id, 0);
    }
    for (int attempt = 0;; ++attempt) {
        // Runs without the lock, as it may have to wait for a fetch. The contents can change again
        // before the lock is taken, which is why they are checked once more below and the loop
        // tries again if they are out of date.
        core_.fetcher->ensureCurrent(id, waiting);
        std::shared_ptr<Flight> copying;
        std::string copyFrom;
        {
            std::unique_lock lock(core_.mutex);
            ReplicaItem& item = requireItem(core_.table, id);
            auto& activity = core_.activityFor(id);
            if (item.hasCurrentContents()) {
                // One copy serves all writers who arrive while it is made: the first creates the
                // flight, the later ones join it and then look again. Readers pass by, as they can
                // share the file with the upload.
                if (mode.write && activity.copying) {
                    copying = activity.copying;
                } else if (mode.write && !activity.uploadingFile.empty() &&
                           activity.uploadingFile == item.contentFile) {
                    // An upload reads this file: the writer gets a copy of its own.
                    copying = activity.copying = std::make_shared<Flight>();
                    copyFrom = item.contentFile;
                } else {
                    auto path = core_.store.contentPath(item.contentFile);
                    // The writer or reader is counted only after the file has opened, so a failure
                    // here leaves the counts as they were. Each count is taken back by `release`.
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
            // The error is kept instead of thrown at once, because the flight must still be taken
            // off the activity and finished; otherwise writers who joined it would go on waiting.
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
                // The copy is used only if nothing moved on while it was made without the lock. If
                // the file was emptied meanwhile, the item names "b" instead of "a", the copy of
                // "a" is thrown away and the next pass opens "b".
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
            // Comes after the flight was taken off the activity and the step was committed, so a
            // writer woken here finds the new file on its next pass and not the finished flight.
            copying->finish(error);
            if (error) {
                std::rethrow_exception(error);
            }
        } else if (copying) {
            copying->join();
        }
        // Passes run from 0 to 8, so the caller gets EAGAIN after the ninth one that ended without
        // a handle.
        if (attempt >= 8) {
            failWith(std::errc::resource_unavailable_try_again, "the contents kept changing");
        }
    }
}

void LocalChanges::prepareWrite(ItemId id, std::int64_t end, bool truncating) {
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        // Deleted while open, the item is not found: the bytes go to the open file, as they would on a
        // disk.
        if (ReplicaItem* item = core_.table.find(id)) {
            // A new or excluded item needs no mark, as it is sent whole, and an item already
            // marked needs no second one. That spares a commit for each write after the first.
            bool needsMark =
                !item->isNew && !item->excluded && !item->pendingFields.contains(ItemFields::contents);
            const auto* activity = core_.activityOf(id);
            // A running submission may have read the contents before these bytes, so the mark is
            // set again even if it is there already.
            bool duringSubmission = activity != nullptr && activity->submission;
            // With a size of 100, a write ending at 40 leaves 100 and one ending at 130 gives 130,
            // while truncating to 40 gives 40. An unknown size counts as 0.
            item->documentSize = truncating ? end : std::max(item->documentSize.value_or(0), end);
            item->localModificationDate = std::chrono::system_clock::now();
            if (needsMark || duringSubmission) {
                noteLocalChange(core_, step, *item, ItemFields::contents);
                step.commit();
            }
        }
        // Counted even when the item is gone, since the handle calls `finishWrite` all the same.
        // It comes after the commit, so a commit that throws leaves no count behind.
        core_.activityFor(id).writesUnderWay += 1;
    }
    try {
        step.finish();
    } catch (...) {
        // The count was already taken, so it is given back here: a caller that gets an exception
        // does not call `finishWrite`.
        finishWrite(id);
        throw;
    }
}

void LocalChanges::finishWrite(ItemId id) noexcept {
    std::unique_lock lock(core_.mutex);
    // Tolerates an activity that is missing or already at 0, so the count can never drop below
    // zero.
    if (auto it = core_.activities.find(id); it != core_.activities.end() && it->second.writesUnderWay > 0) {
        it->second.writesUnderWay -= 1;
        core_.tidyActivity(id);
    }
}

// Nothing may escape, as a destructor calls this. If the commit fails, the error is logged and
// neither the refresh nor the send is queued.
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
                // The size on disk replaces the estimate that `prepareWrite` kept, which is too
                // large when a write failed or fell short. If `fstat` fails, the estimate stays.
                if (::fstat(fd, &info) == 0) {
                    item->documentSize = std::int64_t(info.st_size);
                }
                // Also stores the size and date of writes that `prepareWrite` noted only in memory
                // because the mark was already set.
                step.write(*item);
            }
            // Only the last writer to leave causes a send: with two open, the first release brings
            // the count to 1 and queues nothing, the second brings it to 0.
            if (item != nullptr && writable && activity.writers == 0) {
                send = queue && item->hasUnsyncedChanges() && !item->excluded;
                settle = item->isNew;
            }
            // A refresh that was put off while writers were open is due now, unless local changes
            // are still unsent; then the flag stays set for a later release.
            if (item != nullptr && activity.writers == 0 && activity.refreshWhenReleased &&
                !item->hasUnsyncedChanges()) {
                activity.refreshWhenReleased = false;
                refresh = true;
            }
            core_.tidyActivity(id);
            step.commit();
        }
        step.finish();
        // Queued after the lock is released and the step is finished, so the submitter finds the
        // committed state when it picks the item up.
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

#include "platform/fileprovider/host/submitter.h"

#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/error_description.h"
#include "platform/foundation/files.h"
#include "platform/foundation/uuid.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <unordered_set>

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::FileProviderErrorCode;

// Rounds of one item's submission when answers leave further changes to send (a creation followed
// by a rename made while it ran, say).
constexpr int roundsPerItem = 8;

enum class Kind { create, modify, remove };

bool isUsableAnswer(const std::shared_ptr<const Item>& item, Kind kind) {
    if (!item) {
        return false;
    }
    ItemIdentifier answered = item->itemIdentifier();
    return !answered.rawValue.empty() && !isSystemContainer(answered) &&
           (kind != Kind::create || answered != ItemIdentifier::rootContainer);
}

} // namespace

Submitter::Submitter(ReplicaCore& core) : core_(core), worker_([this] { work(); }) {}

Submitter::~Submitter() {
    stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void Submitter::stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        queue_.clear();
    }
    queueChanged_.notify_all();
}

void Submitter::enqueue(ItemId id, bool settle, bool evenWhileWriting) {
    auto due = Clock::now() + (settle ? core_.configuration.settleDelay : std::chrono::milliseconds(0));
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) {
            return;
        }
        auto [it, inserted] = queue_.try_emplace(id, Queued{due, evenWhileWriting, false});
        if (!inserted) {
            it->second.due = std::max(it->second.due, due);
            it->second.evenWhileWriting = it->second.evenWhileWriting || evenWhileWriting;
        }
    }
    queueChanged_.notify_all();
}

void Submitter::enqueueRefresh(ItemId id) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) {
            return;
        }
        auto [it, inserted] = queue_.try_emplace(id, Queued{Clock::now(), false, true});
        it->second.refresh = true;
    }
    queueChanged_.notify_all();
}

void Submitter::drain() {
    std::unique_lock lock(queueMutex_);
    for (auto& [id, queued] : queue_) {
        queued.due = Clock::time_point::min();
    }
    queueChanged_.notify_all();
    queueChanged_.wait(lock, [this] { return stopping_ || (queue_.empty() && running_ == 0); });
}

void Submitter::work() {
    std::unique_lock lock(queueMutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            queueChanged_.wait(lock);
            continue;
        }
        auto next = std::min_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        // A copy: the wait lets go of the lock, and the entry may be gone when the wait reads the time again.
        const Clock::time_point due = next->second.due;
        if (due > Clock::now()) {
            queueChanged_.wait_until(lock, due);
            continue;
        }
        ItemId id = next->first;
        Queued queued = next->second;
        queue_.erase(next);
        ++running_;
        lock.unlock();
        try {
            if (queued.refresh) {
                refresh(id);
            }
            submitNow(id, queued.evenWhileWriting);
        } catch (const std::exception& error) {
            hostLog().error("a queued change failed: %{public}s", error.what());
        }
        lock.lock();
        --running_;
        queueChanged_.notify_all();
    }
}

void Submitter::submitNow(ItemId id, bool evenWhileWriting) {
    for (int round = 0; round < roundsPerItem; ++round) {
        if (submitChain(id, evenWhileWriting) != Outcome::again) {
            return;
        }
    }
}

void Submitter::reportLoop(ItemId id, const std::string& filename) {
    std::lock_guard lock(reportedMutex_);
    if (reportedLoops_.insert(id).second) {
        hostLog().error("%{public}s is left out: its parent chain loops or does not reach the root",
                        printableName(filename));
    }
}

// New folders above the item first, walking up without recursion and stopping at a loop; then the
// deletions of items that still hold the name the item takes, so it never meets them there (for a
// retried creation, also those the server may hold under another name).
Submitter::Outcome Submitter::submitChain(ItemId id, bool evenWhileWriting) {
    std::vector<ItemId> newAncestors;
    std::vector<ItemId> namesakes;
    {
        std::shared_lock lock(core_.mutex);
        const ReplicaItem* item = core_.table.find(id);
        if (item == nullptr) {
            return Outcome::done;
        }
        if (!item->deletePending &&
            (item->isNew ||
             item->pendingFields.intersects(ItemFields::filename | ItemFields::parentItemIdentifier))) {
            for (ItemId other : core_.table.hiddenNamed(item->parent, item->filename)) {
                const ReplicaItem* namesake = core_.table.find(other);
                if (namesake != nullptr && namesake->deletePending) {
                    namesakes.push_back(other);
                }
            }
        }
        if (!item->deletePending && item->isNew && item->createAttempted) {
            addDeletionsOfItemsNamedOtherwiseThere(namesakes);
        }
        std::unordered_set<ItemId> seen{id};
        for (ItemId current = item->parent; current != rootItem;) {
            const ReplicaItem* parent = core_.table.find(current);
            if (parent == nullptr || !seen.insert(current).second) {
                std::string filename = item->filename;
                lock.unlock();
                reportLoop(id, filename);
                return Outcome::done;
            }
            if (parent->isNew) {
                newAncestors.push_back(current);
            }
            current = parent->parent;
        }
    }
    for (auto ancestor = newAncestors.rbegin(); ancestor != newAncestors.rend(); ++ancestor) {
        for (int round = 0; round < roundsPerItem && submitOne(*ancestor, false) == Outcome::again; ++round) {
        }
        std::shared_lock lock(core_.mutex);
        const ReplicaItem* parent = core_.table.find(*ancestor);
        if (parent == nullptr || parent->isNew) {
            return Outcome::blocked;
        }
    }
    for (ItemId namesake : namesakes) {
        for (int round = 0; round < roundsPerItem && submitOne(namesake, false) == Outcome::again; ++round) {
        }
        std::shared_lock lock(core_.mutex);
        if (core_.table.find(namesake) != nullptr) {
            return Outcome::blocked;
        }
    }
    return submitOne(id, evenWhileWriting);
}

Submitter::Outcome Submitter::submitOne(ItemId id, bool evenWhileWriting) {
    Kind kind = Kind::modify;
    std::shared_ptr<const Item> itemTemplate;
    ItemIdentifier identifier;
    ItemVersion baseVersion;
    ItemFields fields;
    bool isFolder = false;
    CreateItemOptions createOptions;
    std::string uploading;
    std::string snapshotSource;
    std::optional<fs::path> contents;
    std::shared_ptr<Flight> flight;
    std::string madeFile;
    bool checkEarlierUpload = false;
    ItemFields carried;
    // The bytes of an upload that got no answer before a crash, and whether the contents changed since.
    std::string earlierBytes;
    bool changedSinceEarlier = false;
    // A write marked before this plan whose bytes had not landed: the contents read may miss them.
    bool writeUnderWay = false;
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        ReplicaItem* item = core_.table.find(id);
        if (item == nullptr || core_.isClosed() || core_.isSuspended() || item->excluded) {
            return Outcome::done;
        }
        auto& activity = core_.activityFor(id);
        if (activity.submission) {
            auto running = activity.submission;
            lock.unlock();
            running->waitFor(std::chrono::hours(24));
            return Outcome::again;
        }
        if (item->deletePending && item->isNew && !item->createAttempted) {
            // Never sent: nothing to delete there. (One whose creation was sent without an answer the
            // host could keep is created first, saying it may already exist, then deleted.)
            std::vector<ItemId> toDelete;
            core_.dropNeverSent(step, id, toDelete);
            step.commit();
            lock.unlock();
            step.finish();
            for (ItemId other : toDelete) {
                enqueue(other);
            }
            return Outcome::done;
        }
        kind = item->isNew ? Kind::create : item->deletePending ? Kind::remove : Kind::modify;
        if (kind == Kind::modify && item->pendingFields.isEmpty()) {
            core_.tidyActivity(id);
            return Outcome::done;
        }
        if (kind != Kind::remove) {
            const ReplicaItem* parent = core_.table.find(item->parent);
            if (parent != nullptr && parent->isNew) {
                return Outcome::blocked;
            }
        }
        bool sendsContents =
            !item->isFolder && (kind == Kind::create ||
                                (kind == Kind::modify && item->pendingFields.contains(ItemFields::contents)));
        if (sendsContents && activity.writers > 0 && !evenWhileWriting) {
            // Its last writer's release queues it again.
            return Outcome::done;
        }
        if (sendsContents && item->contentFile.empty()) {
            if (kind == Kind::create) {
                madeFile = item->contentFile = ReplicaStore::newContentFileName();
                item->documentSize = 0;
                step.write(*item);
            } else {
                hostLog().error("%{public}s had pending contents without a content file; they are dropped",
                                printableName(item->filename));
                item->pendingFields -= ItemFields::contents;
                step.write(*item);
                sendsContents = false;
                if (item->pendingFields.isEmpty()) {
                    step.commit();
                    lock.unlock();
                    step.finish();
                    return Outcome::done;
                }
            }
        }
        if (sendsContents) {
            // Writes marked after this plan count as changed meanwhile, and those that landed before it
            // are in the bytes read, so only these can be missed.
            writeUnderWay = activity.writesUnderWay > 0;
            if (activity.writers > 0) {
                snapshotSource = item->contentFile;
            } else {
                uploading = activity.uploadingFile = item->contentFile;
                contents = core_.store.contentPath(uploading);
            }
        }
        isFolder = item->isFolder;
        identifier = item->identifier;
        baseVersion = item->version;
        itemTemplate = std::make_shared<ItemSnapshot>(item->snapshotValues(core_.identifierOf(item->parent)));
        if (kind == Kind::create) {
            fields = ItemFields::filename | ItemFields::parentItemIdentifier |
                     (isFolder ? ItemFields{} : ItemFields::contents);
            createOptions = item->createAttempted ? CreateItemOptions::mayAlreadyExist : CreateItemOptions{};
            // Changed while an earlier creation was under way: that creation may be the one answered.
            carried = item->pendingFields;
            item->createAttempted = true;
            step.write(*item);
        } else if (kind == Kind::modify) {
            fields = item->pendingFields;
            if (!sendsContents) {
                fields -= ItemFields::contents;
            }
            checkEarlierUpload = sendsContents && item->uploadAttempted;
            if (checkEarlierUpload) {
                changedSinceEarlier = !item->uploadedFile.empty();
                earlierBytes = changedSinceEarlier ? item->uploadedFile : item->contentFile;
            }
            if (sendsContents) {
                item->uploadAttempted = true;
                step.write(*item);
            }
        }
        flight = activity.submission = std::make_shared<Flight>();
        activity.changedDuringSubmission = ItemFields{};
        // A crash from here on sends the creation again, saying it may already exist.
        step.commit();
    }
    step.finish();
    if (!madeFile.empty()) {
        core_.store.createContentFile(madeFile);
    }

    ExtensionBridge::Changed answer;
    std::exception_ptr error;
    try {
        std::shared_ptr<const Item> alreadyThere;
        if (checkEarlierUpload) {
            alreadyThere = earlierUpload(identifier, baseVersion, core_.store.contentPath(earlierBytes));
        }
        if (alreadyThere) {
            // The upload a crash cut short did arrive: its version is the base of what changed since.
            answer = ExtensionBridge::Changed{alreadyThere,
                                              (fields - ItemFields::contents) |
                                                  (changedSinceEarlier ? ItemFields::contents : ItemFields{}),
                                              false};
        } else {
            if (!snapshotSource.empty()) {
                // A writer still holds the file: a copy of it goes, kept until the answer.
                uploading = core_.store.copyContentFile(snapshotSource);
                contents = core_.store.contentPath(uploading);
                ReplicaCore::Step record(core_);
                {
                    std::unique_lock lock(core_.mutex);
                    if (ReplicaItem* item = core_.table.find(id)) {
                        if (item->uploadedFile != item->contentFile) {
                            record.removeFileLater(item->uploadedFile);
                        }
                        item->uploadedFile = uploading;
                        record.write(*item);
                    }
                    record.commit();
                }
                record.finish();
            }
            switch (kind) {
            case Kind::create:
                answer = core_.bridge.createItem(itemTemplate, fields, contents, createOptions);
                break;
            case Kind::modify:
                answer = core_.bridge.modifyItem(itemTemplate, baseVersion, fields, contents);
                break;
            case Kind::remove:
                core_.bridge.deleteItem(identifier, baseVersion,
                                        isFolder ? DeleteItemOptions::recursive : DeleteItemOptions{});
                break;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error && kind == Kind::remove) {
        if (auto framework = frameworkError(error);
            framework && framework->is(FileProviderErrorCode::noSuchItem)) {
            error = nullptr;
        }
    }
    // A creation the extension cannot place: when its folder is gone there, the folder is made again.
    bool parentGone = error && kind == Kind::create &&
                      isFrameworkError(error, FileProviderErrorCode::noSuchItem) &&
                      isGone(itemTemplate->parentItemIdentifier());
    bool unusable = !error && kind != Kind::remove && !isUsableAnswer(answer.item, kind);
    if (unusable) {
        hostLog().fault(kind == Kind::create ? "the extension answered a creation without a usable item"
                                             : "the extension answered a modification without a usable item");
    }

    Outcome outcome = Outcome::done;
    // The extension made an item next to this one (a conflict copy, or the contents of a vanished
    // item): its folder is listed again to show it.
    std::optional<ItemId> relisted;
    // An item whose identifier the answer handed to this one: its bytes are sent as a new item.
    std::optional<ItemId> keptAside;
    ReplicaCore::Step after(core_);
    {
        std::unique_lock lock(core_.mutex);
        auto& activity = core_.activityFor(id);
        ItemFields markedMeanwhile = activity.changedDuringSubmission;
        activity.changedDuringSubmission = ItemFields{};
        // The newer bytes of a write under way at the plan stay pending whatever the answer says; the
        // writer's release or next fsync sends them.
        ItemFields changedMeanwhile = markedMeanwhile | (writeUnderWay ? ItemFields::contents : ItemFields{});
        activity.submission.reset();
        if (!uploading.empty() && activity.uploadingFile == uploading) {
            activity.uploadingFile.clear();
        }
        ReplicaItem* item = core_.table.find(id);
        if (item != nullptr && unusable) {
            // Stays pending; a creation is sent again saying the item may already exist.
        } else if (item != nullptr && error) {
            auto framework = frameworkError(error);
            if (framework && framework->is(FileProviderErrorCode::excludedFromSync) && kind != Kind::remove) {
                item->excluded = true;
                item->pendingFields = ItemFields{};
                after.write(*item);
                hostLog().notice("kept %{public}s on this computer: excluded from sync",
                                 printableName(item->filename));
            } else if (framework && framework->is(FileProviderErrorCode::notAuthenticated)) {
                core_.suspend();
            } else if (parentGone &&
                       core_.reviveFolder(after, item->parent, itemTemplate->parentItemIdentifier())) {
                outcome = Outcome::again;
            } else if (framework && framework->is(FileProviderErrorCode::noSuchItem) &&
                       kind == Kind::modify && !fields.contains(ItemFields::contents) && !item->isFolder &&
                       !item->contentFile.empty()) {
                // Gone there (deleted with the folder it was moved out of, say) while its contents are
                // here: it is offered again as a new file where it is now.
                hostLog().notice("%{public}s is sent again as a new file: the extension no longer has it",
                                 printableName(item->filename));
                core_.table.setIdentifier(*item, ItemIdentifier{foundation::Uuid::random().uuidString()});
                item->isNew = true;
                item->createAttempted = false;
                item->pendingFields = ItemFields{};
                after.write(*item);
                outcome = Outcome::again;
            } else if (framework && framework->is(FileProviderErrorCode::noSuchItem) &&
                       kind == Kind::modify) {
                // New contents it had are saved by the extension as a file of their own.
                hostLog().notice("dropped %{public}s: the extension no longer has it",
                                 printableName(item->filename));
                if (fields.contains(ItemFields::contents)) {
                    relisted = item->parent;
                    core_.markForListing(after, item->parent);
                }
                core_.dropSubtree(after, id);
                item = nullptr;
            } else {
                hostLog().error("%{public}s stays pending: %{public}s", printableName(item->filename),
                                foundation::describe(error));
            }
        } else if (item != nullptr && kind == Kind::remove) {
            core_.dropSubtree(after, id);
            item = nullptr;
        } else if (item != nullptr) {
            keptAside = core_.rekey(after, *item, *answer.item);
            bool contentsSent = fields.contains(ItemFields::contents);
            if (kind == Kind::create) {
                item->isNew = false;
                item->createAttempted = false;
                item->pendingFields = (answer.stillPendingFields & fields) | changedMeanwhile | carried;
            } else {
                item->pendingFields =
                    (item->pendingFields - fields) | (answer.stillPendingFields & fields) | changedMeanwhile;
                item->uploadAttempted = item->uploadAttempted && !contentsSent;
            }
            core_.updateFromRemote(after, *item, *answer.item,
                                   contentsSent && !changedMeanwhile.contains(ItemFields::contents),
                                   contentsSent || kind == Kind::create);
            auto placement = ItemFields::filename | ItemFields::parentItemIdentifier;
            if (!item->pendingFields.intersects(placement)) {
                core_.placeAsAnswered(after, *item, *answer.item);
            }
            if (answer.shouldFetchContent && !item->isFolder &&
                !changedMeanwhile.contains(ItemFields::contents)) {
                // The extension kept other contents than ours (a conflict copy holds ours).
                item->pendingFields -= ItemFields::contents;
                item->localModificationDate.reset();
                after.removeFileLater(std::move(item->contentFile));
                item->contentFile.clear();
                after.tell({ReplicaChange::Kind::contents, item->id, item->parent, {}});
                relisted = item->parent;
                core_.markForListing(after, item->parent);
            }
            after.write(*item);
            if (item->deletePending || markedMeanwhile.intersects(item->pendingFields)) {
                outcome = Outcome::again;
            }
        }
        if (item != nullptr && fields.contains(ItemFields::contents) && !item->uploadedFile.empty()) {
            // An answer came: the bytes it was about are of no further use.
            if (item->uploadedFile != item->contentFile) {
                after.removeFileLater(item->uploadedFile);
            }
            item->uploadedFile.clear();
            after.write(*item);
        }
        if (!uploading.empty() && (item == nullptr || item->contentFile != uploading)) {
            after.removeFileLater(uploading);
        }
        core_.tidyActivity(id);
        try {
            after.commit();
        } catch (const std::exception& failure) {
            hostLog().error("cannot save the answer for an item: %{public}s", failure.what());
        }
    }
    after.finish();
    flight->finish();
    if (keptAside) {
        enqueue(*keptAside);
    }
    if (relisted) {
        try {
            core_.relist(*relisted);
        } catch (const std::exception& failure) {
            hostLog().error("cannot list a folder again: %{public}s", failure.what());
        }
    }
    return outcome;
}

// A retried creation says the item may already exist, and the extension then takes over an item of
// that name there. A deletion still pending may be about that very item under a name or folder that
// differs here (renamed or moved before it was deleted, or made by a creation whose answer a crash
// lost), and one sent before a crash may still be carried out by the server after the new file took
// the item over: so such deletions go first.
void Submitter::addDeletionsOfItemsNamedOtherwiseThere(std::vector<ItemId>& deletions) const {
    auto placement = ItemFields::filename | ItemFields::parentItemIdentifier;
    core_.table.forEach([&](const ReplicaItem& other) {
        bool namedOtherwiseThere =
            other.pendingFields.intersects(placement) || (other.isNew && other.createAttempted);
        if (other.deletePending && namedOtherwiseThere &&
            std::find(deletions.begin(), deletions.end(), other.id) == deletions.end()) {
            deletions.push_back(other.id);
        }
    });
}

bool Submitter::isGone(const ItemIdentifier& identifier) {
    if (identifier == ItemIdentifier::rootContainer) {
        return false;
    }
    try {
        core_.bridge.item(identifier);
        return false;
    } catch (...) {
        return isFrameworkError(std::current_exception(), FileProviderErrorCode::noSuchItem);
    }
}

std::shared_ptr<const Item> Submitter::earlierUpload(const ItemIdentifier& identifier,
                                                     const ItemVersion& base, const fs::path& contents) {
    try {
        auto current = core_.bridge.item(identifier);
        if (current->itemVersion().contentVersion == base.contentVersion) {
            return nullptr;
        }
        auto fetched = core_.bridge.fetchContents(identifier, current->itemVersion());
        bool same = platform::foundation::files::haveSameBytes(fetched.file, contents);
        std::error_code ignored;
        fs::remove(fetched.file, ignored);
        if (!same) {
            return nullptr;
        }
        hostLog().notice("the extension already had the new contents of %{public}s",
                         printableName(current->filename()));
        return fetched.item ? fetched.item : current;
    } catch (const std::exception& error) {
        hostLog().error("cannot compare an earlier upload: %{public}s", error.what());
        return nullptr;
    }
}

void Submitter::refresh(ItemId id) {
    ItemIdentifier identifier;
    {
        std::shared_lock lock(core_.mutex);
        const ReplicaItem* item = core_.table.find(id);
        if (item == nullptr || item->hasUnsyncedChanges()) {
            return;
        }
        identifier = item->identifier;
    }
    std::shared_ptr<const Item> item;
    try {
        core_.checkAvailable();
        item = core_.bridge.item(identifier);
    } catch (...) {
        core_.noteExtensionError(std::current_exception());
        return;
    }
    ReplicaCore::Step step(core_);
    {
        std::unique_lock lock(core_.mutex);
        core_.applyRemoteItem(step, *item);
        step.commit();
    }
    step.finish();
}

void Submitter::submitPending() {
    std::vector<std::tuple<int, std::size_t, ItemId>> work;
    std::vector<std::pair<ItemId, std::string>> looped;
    {
        std::shared_lock lock(core_.mutex);
        core_.table.forEach([&](const ReplicaItem& item) {
            if (item.excluded || item.id == rootItem) {
                return;
            }
            int group = item.deletePending ? 2 : item.isNew ? 0 : !item.pendingFields.isEmpty() ? 1 : -1;
            if (group < 0) {
                return;
            }
            auto chain = core_.table.chainToRoot(item.id);
            if (!chain) {
                looped.emplace_back(item.id, item.filename);
                return;
            }
            work.emplace_back(group, chain->size(), item.id);
        });
    }
    for (const auto& [id, filename] : looped) {
        reportLoop(id, filename);
    }
    std::sort(work.begin(), work.end());
    for (const auto& [group, depth, id] : work) {
        if (core_.isSuspended() || core_.isClosed()) {
            return;
        }
        submitNow(id);
    }
}

} // namespace platform::fileprovider

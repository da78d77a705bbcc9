#include "platform/fileprovider/host/content_fetcher.h"

#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"

#include <filesystem>

// Lock order: the table lock and failuresMutex_ are never held together.

namespace platform::fileprovider {
namespace {

using foundation::FileProviderErrorCode;

// Attempts when the item's version moved while its fetch ran.
constexpr int fetchAttempts = 3;
constexpr int longestBackOff = 32;

void refuseToWait(Waiting waiting) {
    if (waiting == Waiting::refused) {
        throw WouldWaitError("the contents are not here yet");
    }
}

} // namespace

void ContentFetcher::ensureCurrent(ItemId id, Waiting waiting) {
    for (int attempt = 1;; ++attempt) {
        std::shared_ptr<Flight> flight;
        bool mine = false;
        ItemIdentifier identifier;
        ItemVersion version;
        std::string madeFile;
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            ReplicaItem* item = core_.table.find(id);
            if (item == nullptr) {
                failWith(std::errc::no_such_file_or_directory, "the item is gone");
            }
            if (item->isFolder) {
                failWith(std::errc::is_a_directory, item->filename);
            }
            if (item->hasCurrentContents()) {
                return;
            }
            if (item->isNew || item->excluded) {
                madeFile = item->contentFile = ReplicaStore::newContentFileName();
                item->documentSize = 0;
                step.write(*item);
                step.commit();
            } else {
                if (item->pendingFields.contains(ItemFields::contents)) {
                    hostLog().error(
                        "%{public}s had pending contents without a content file; they are dropped",
                        printableName(item->filename));
                    item->pendingFields -= ItemFields::contents;
                    step.write(*item);
                    step.commit();
                }
                const auto* running = core_.activityOf(id);
                if (running != nullptr && running->fetch) {
                    refuseToWait(waiting);
                    flight = running->fetch;
                } else {
                    core_.checkAvailable();
                    rethrowRecentFailure(id, item->version.contentVersion);
                    refuseToWait(waiting);
                    flight = core_.activityFor(id).fetch = std::make_shared<Flight>();
                    mine = true;
                    identifier = item->identifier;
                    version = item->version;
                }
            }
        }
        step.finish();
        if (!madeFile.empty()) {
            core_.store.createContentFile(madeFile);
            return;
        }
        if (!mine) {
            flight->join();
            continue;
        }

        std::string adopted;
        std::shared_ptr<const Item> answered;
        std::exception_ptr error;
        try {
            auto fetched = core_.bridge.fetchContents(identifier, version);
            answered = fetched.item;
            try {
                adopted = core_.store.adoptContentFile(fetched.file);
            } catch (...) {
                std::error_code ignored;
                std::filesystem::remove(fetched.file, ignored);
                throw;
            }
        } catch (...) {
            error = std::current_exception();
            core_.noteExtensionError(error);
            if (!isFrameworkError(error, FileProviderErrorCode::notAuthenticated)) {
                remember(id, version.contentVersion, error);
            }
        }

        bool kept = false;
        bool gone = false;
        ReplicaCore::Step after(core_);
        {
            std::unique_lock lock(core_.mutex);
            core_.activityFor(id).fetch.reset();
            ReplicaItem* item = core_.table.find(id);
            gone = item == nullptr;
            if (!error) {
                if (item != nullptr && !item->isFolder && !item->hasLocalContents() &&
                    item->version.contentVersion == version.contentVersion) {
                    after.removeFileLater(std::move(item->contentFile));
                    item->contentFile = adopted;
                    if (answered && answered->itemIdentifier() == item->identifier) {
                        core_.updateFromRemote(after, *item, *answered, true);
                    }
                    after.write(*item);
                    // The item takes room now: a mount's cached attributes are stale.
                    after.tell({ReplicaChange::Kind::attributes, item->id, item->parent, {}});
                    kept = true;
                } else {
                    after.removeFileLater(adopted);
                }
            }
            core_.tidyActivity(id);
            try {
                after.commit();
            } catch (...) {
                if (!error) {
                    error = std::current_exception();
                }
            }
        }
        after.finish();
        flight->finish(error);
        if (error) {
            std::rethrow_exception(error);
        }
        forget(id);
        if (kept) {
            return;
        }
        if (gone) {
            failWith(std::errc::no_such_file_or_directory, "the item is gone");
        }
        if (attempt >= fetchAttempts) {
            failWith(std::errc::resource_unavailable_try_again,
                     "the item kept changing while it was fetched");
        }
    }
}

void ContentFetcher::rethrowRecentFailure(ItemId id, const std::string& contentVersion) {
    std::lock_guard lock(failuresMutex_);
    auto it = failures_.find(id);
    if (it == failures_.end()) {
        return;
    }
    if (it->second.contentVersion != contentVersion) {
        failures_.erase(it);
        return;
    }
    if (Clock::now() < it->second.retryAt) {
        std::rethrow_exception(it->second.error);
    }
}

void ContentFetcher::remember(ItemId id, const std::string& contentVersion, std::exception_ptr error) {
    auto first = core_.configuration.fetchRetryDelay;
    if (first.count() <= 0) {
        return;
    }
    std::lock_guard lock(failuresMutex_);
    Failure& failure = failures_[id];
    bool again = failure.contentVersion == contentVersion && failure.delay.count() > 0;
    failure.delay = again ? std::min(failure.delay * 2, first * longestBackOff) : first;
    failure.contentVersion = contentVersion;
    failure.error = error;
    failure.retryAt = Clock::now() + failure.delay;
}

void ContentFetcher::forget(ItemId id) {
    std::lock_guard lock(failuresMutex_);
    failures_.erase(id);
}

void ContentFetcher::fetchKeptDownloaded() {
    // Each round lists the kept folders found by the last one, so the rounds reach as deep as the
    // kept folders go, a bounded number of levels per pass.
    for (int round = 0; round < 16 && !core_.isSuspended() && !core_.isClosed(); ++round) {
        std::vector<ItemId> folders;
        std::vector<ItemId> files;
        {
            std::shared_lock lock(core_.mutex);
            std::unordered_map<ItemId, bool> kept;
            auto isKept = [&](const ReplicaItem& start) {
                std::vector<ItemId> walked;
                const ReplicaItem* current = &start;
                bool answer = false;
                while (current != nullptr && walked.size() <= core_.table.size()) {
                    if (auto known = kept.find(current->id); known != kept.end()) {
                        answer = known->second;
                        break;
                    }
                    walked.push_back(current->id);
                    if (current->contentPolicy != ContentPolicy::inherited || current->id == rootItem) {
                        answer = current->contentPolicy == ContentPolicy::downloadEagerlyAndKeepDownloaded;
                        break;
                    }
                    current = core_.table.find(current->parent);
                }
                for (ItemId each : walked) {
                    kept[each] = answer;
                }
                return answer;
            };
            core_.table.forEach([&](const ReplicaItem& item) {
                if (item.hasUnsyncedChanges() || !isKept(item)) {
                    return;
                }
                if (item.isFolder && !item.listed) {
                    folders.push_back(item.id);
                } else if (!item.isFolder && !item.hasCurrentContents()) {
                    files.push_back(item.id);
                }
            });
        }
        for (ItemId file : files) {
            try {
                ensureCurrent(file);
            } catch (const std::exception& error) {
                hostLog().error("could not keep an item downloaded: %{public}s", error.what());
            }
        }
        if (folders.empty()) {
            return;
        }
        for (ItemId folder : folders) {
            try {
                core_.ensureListed(folder);
            } catch (const std::exception& error) {
                hostLog().error("could not list a kept folder: %{public}s", error.what());
            }
        }
    }
}

} // namespace platform::fileprovider

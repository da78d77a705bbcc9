#include "platform/fileprovider/host/working_set_follower.h"

#include "platform/fileprovider/host/content_fetcher.h"
#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/submitter.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/error_description.h"

#include <unordered_set>

// Lock order: passMutex_ before the table lock.

namespace platform::fileprovider {
namespace {

using foundation::FileProviderErrorCode;

constexpr std::size_t changesPerStep = 200;
// A feed that always has more ends the pass after this many pages; the next signal goes on from there.
constexpr int pagesPerPass = 100;

} // namespace

void WorkingSetFollower::followOnce() {
    std::lock_guard pass(passMutex_);
    if (core_.isClosed() || core_.isSuspended()) {
        return;
    }
    const std::string domain = printableName(core_.configuration.domain.identifier.rawValue);
    std::shared_ptr<Enumerator> enumerator;
    try {
        core_.submitter->submitPending();
        if (core_.isSuspended() || core_.isClosed()) {
            return;
        }
        enumerator = core_.bridge.enumerator(ItemIdentifier::workingSet);
        std::optional<SyncAnchor> anchor;
        {
            std::shared_lock lock(core_.mutex);
            anchor = core_.anchor;
        }
        if (!anchor) {
            anchor = core_.bridge.currentAnchor(*enumerator);
            if (!anchor) {
                hostLog().notice("working set of %{public}s: no current anchor yet", domain);
                enumerator->invalidate();
                return;
            }
            relistFoldersListedSoFar();
            ReplicaCore::Step step(core_);
            {
                std::unique_lock lock(core_.mutex);
                core_.anchor = anchor;
                step.setAnchor(anchor);
                step.commit();
            }
            step.finish();
        }
        for (int round = 1;; ++round) {
            ExtensionBridge::ChangesPage page;
            try {
                page = core_.bridge.changes(*enumerator, *anchor);
            } catch (...) {
                if (!isFrameworkError(std::current_exception(), FileProviderErrorCode::syncAnchorExpired)) {
                    throw;
                }
                listAfresh(*enumerator);
                break;
            }
            apply(page);
            bool repeated = page.anchor == *anchor;
            anchor = page.anchor;
            if (!page.moreComing || repeated || round == pagesPerPass || core_.isClosed()) {
                break;
            }
        }
    } catch (...) {
        core_.noteExtensionError(std::current_exception());
        hostLog().error("working set of %{public}s: %{public}s", domain,
                        foundation::describe(std::current_exception()));
    }
    if (enumerator) {
        enumerator->invalidate();
    }
    if (!core_.isSuspended()) {
        core_.fetcher->fetchKeptDownloaded();
    }
}

void WorkingSetFollower::apply(const ExtensionBridge::ChangesPage& page) {
    std::size_t total = page.updated.size() + page.deleted.size();
    std::size_t next = 0;
    do {
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            std::size_t end = std::min(total, next + changesPerStep);
            for (; next < end; ++next) {
                if (next < page.updated.size()) {
                    if (page.updated[next]) {
                        core_.applyRemoteItem(step, *page.updated[next]);
                        core_.noteFeedUpdate(page.updated[next]);
                    }
                } else {
                    core_.removeRemoteItem(step, page.deleted[next - page.updated.size()]);
                    core_.noteFeedDeletion(page.deleted[next - page.updated.size()]);
                }
            }
            if (next == total) {
                core_.anchor = page.anchor;
                step.setAnchor(page.anchor);
            }
            step.commit();
        }
        step.finish();
    } while (next < total);
}

// The changes are followed from the first anchor on; a folder listed before it was taken (a program
// looked into the mount before the first pass) would miss what came between its listing and the anchor,
// so it is listed again. A failure leaves the anchor untaken, and the next pass does this again.
void WorkingSetFollower::relistFoldersListedSoFar() {
    std::vector<ItemId> folders;
    {
        std::shared_lock lock(core_.mutex);
        core_.table.forEach([&](const ReplicaItem& item) {
            if (item.isFolder && item.listed && !item.isNew && !item.excluded) {
                folders.push_back(item.id);
            }
        });
    }
    for (ItemId folder : folders) {
        core_.relist(folder);
    }
}

// After the anchor expired: a fresh anchor first (changes after it are then seen again, which is
// harmless), then every item of the working set; a known item that the listing no longer holds is
// gone, unless it holds local changes.
void WorkingSetFollower::listAfresh(Enumerator& enumerator) {
    ReplicaCore::Step forget(core_);
    {
        std::unique_lock lock(core_.mutex);
        core_.anchor.reset();
        forget.setAnchor(std::nullopt);
        forget.commit();
    }
    forget.finish();
    auto anchor = core_.bridge.currentAnchor(enumerator);
    ItemList items = core_.bridge.listAll(enumerator);
    core_.applyRemoteItems(items);
    std::unordered_set<std::string> reported;
    for (const auto& item : items) {
        if (item) {
            reported.insert(item->itemIdentifier().rawValue);
        }
    }
    std::vector<ItemIdentifier> gone;
    {
        std::shared_lock lock(core_.mutex);
        core_.table.forEach([&](const ReplicaItem& item) {
            if (item.id != rootItem && !reported.contains(item.identifier.rawValue) &&
                !item.hasUnsyncedChanges()) {
                gone.push_back(item.identifier);
            }
        });
    }
    std::size_t next = 0;
    do {
        ReplicaCore::Step step(core_);
        {
            std::unique_lock lock(core_.mutex);
            std::size_t end = std::min(gone.size(), next + changesPerStep);
            for (; next < end; ++next) {
                core_.removeRemoteItem(step, gone[next]);
            }
            if (next == gone.size()) {
                core_.anchor = anchor;
                step.setAnchor(anchor);
            }
            step.commit();
        }
        step.finish();
    } while (next < gone.size());
    hostLog().notice("working set of %{public}s listed afresh: %ld items",
                     printableName(core_.configuration.domain.identifier.rawValue),
                     std::int64_t(items.size()));
}

} // namespace platform::fileprovider

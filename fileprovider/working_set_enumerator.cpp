#include "fileprovider/working_set_enumerator.h"

#include "drivekit/drive_api_error.h"
#include "fileprovider/cursor_anchor.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/key_list_description.h"
#include "platform/foundation/error.h"
#include "platform/foundation/tasks.h"

#include <algorithm>
#include <map>
#include <set>

namespace extension {

using drivekit::DriveEntry;
using platform::fileprovider::ChangeObserver;
using platform::fileprovider::EnumerationObserver;
using platform::fileprovider::ItemIdentifier;
using platform::fileprovider::ItemList;
using platform::fileprovider::SyncAnchor;
using Listings = std::map<std::string, std::vector<DriveEntry>>;

namespace {

bool isGone(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const drivekit::DriveAPIError& refusal) {
        return refusal.isNotFound();
    } catch (...) {
        return false;
    }
}

std::vector<std::string> sortedUnique(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

template <typename Observer>
void fail(const DomainContext& context, Observer& observer, std::exception_ptr error) {
    context.note(error);
    observer.finishEnumeratingWithError(DomainContext::fileProviderError(error));
}

} // namespace

struct WorkingSetEnumerator::Refresh {
    Listings listings;
    ItemList updated;
    std::set<std::string> removed;
};

void WorkingSetEnumerator::enumerateItems(std::shared_ptr<EnumerationObserver> observer,
                                          platform::fileprovider::Page) {
    platform::foundation::Tasks::shared().run([self = *this, observer] { self.reenumerate(*observer); });
}

void WorkingSetEnumerator::enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) {
    platform::foundation::Tasks::shared().run(
        [self = *this, observer, anchor = std::move(anchor)] { self.feedChanges(*observer, anchor); });
}

void WorkingSetEnumerator::currentSyncAnchor(
    std::function<void(std::optional<SyncAnchor>)> completionHandler) {
    platform::foundation::Tasks::shared().run(
        [self = *this, completionHandler] { completionHandler(self.currentAnchor()); });
}

void WorkingSetEnumerator::reenumerate(EnumerationObserver& observer) const {
    const auto& index = *context_->index;
    Listings listings;
    std::optional<std::string> cursor;
    try {
        if (!index.cursor()) {
            cursor = context_->api.state().cursor;
        }
        for (const auto& key : index.listedCollections()) {
            try {
                listings[key] = context_->children(key);
            } catch (...) {
                if (!isGone(std::current_exception())) {
                    throw;
                }
                listings[key] = {};
            }
        }
    } catch (...) {
        fail(*context_, observer, std::current_exception());
        return;
    }
    auto pinned = index.pinned();
    ItemList items;
    for (const auto& [key, entries] : listings) {
        for (const auto& entry : entries) {
            items.push_back(std::make_shared<DriveItem>(entry, key, pinned, context_->system.displayName));
        }
    }
    for (std::size_t start = 0; start < items.size(); start += sliceSize) {
        auto end = std::min(items.size(), start + sliceSize);
        observer.didEnumerateItems(ItemList(items.begin() + start, items.begin() + end));
    }
    context_->index->commit(listings, {}, cursor);
    log_.notice("working set re-enumerated: %ld collections, %ld entries", listings.size(), items.size());
    observer.finishEnumeratingUpToPage(std::nullopt);
    context_->recordOk();
}

WorkingSetEnumerator::Refresh WorkingSetEnumerator::refresh(const std::vector<std::string>& keys,
                                                            const std::vector<std::string>& dirty) const {
    auto& index = *context_->index;
    auto pinned = index.pinned();
    Refresh result;
    for (const auto& key : keys) {
        std::vector<DriveEntry> entries;
        try {
            entries = context_->children(key);
        } catch (...) {
            if (!isGone(std::current_exception())) {
                throw;
            }
            result.listings[key] = {};
            auto gone = index.removed(key, {});
            result.removed.insert(gone.begin(), gone.end());
            continue;
        }
        auto left = index.removed(key, entries);
        result.removed.insert(left.begin(), left.end());
        bool isDirty = std::find(dirty.begin(), dirty.end(), key) != dirty.end();
        for (const auto& entry : entries) {
            auto record = index.record(entry.key);
            bool unchanged = !isDirty && record && record->entry == entry && record->parent == key;
            if (!unchanged) {
                result.updated.push_back(
                    std::make_shared<DriveItem>(entry, key, pinned, context_->system.displayName));
            }
        }
        result.listings[key] = std::move(entries);
    }
    // An item that left one refreshed collection for another has moved, not gone.
    for (const auto& [key, entries] : result.listings) {
        for (const auto& entry : entries) {
            result.removed.erase(entry.key);
        }
    }
    return result;
}

void WorkingSetEnumerator::feedChanges(ChangeObserver& observer, const SyncAnchor& anchor) const {
    auto& index = *context_->index;
    auto since = cursorOf(anchor);
    drivekit::ChangesPage page;
    try {
        page = context_->api.changes(since);
    } catch (...) {
        fail(*context_, observer, std::current_exception());
        return;
    }
    if (page.resyncRequired) {
        index.expire();
        observer.finishEnumeratingWithError(std::make_exception_ptr(platform::foundation::Error::fileProvider(
            platform::foundation::FileProviderErrorCode::syncAnchorExpired)));
        return;
    }
    auto dirty = index.dirty();
    std::vector<std::string> listedChanges;
    for (const auto& key : page.changed) {
        if (index.isListed(key)) {
            listedChanges.push_back(key);
        } else if (context_->isBeingListed(key)) {
            // Its first listing may have been answered before this change: the next pass lists it again.
            index.markDirty(key);
        }
    }
    std::vector<std::string> described = listedChanges;
    described.insert(described.end(), dirty.begin(), dirty.end());
    Refresh result;
    try {
        result = refresh(sortedUnique(described), dirty);
    } catch (...) {
        fail(*context_, observer, std::current_exception());
        return;
    }
    log_.notice("changes %{public}s -> %{public}s: listed %{public}s, updated %ld, removed %ld", since,
                page.cursor, describeKeyList(described), result.updated.size(), result.removed.size());
    if (!result.updated.empty()) {
        observer.didUpdateItems(result.updated);
    }
    if (!result.removed.empty()) {
        std::vector<ItemIdentifier> identifiers;
        for (const auto& key : result.removed) {
            identifiers.push_back(identifierFor(key));
        }
        observer.didDeleteItemsWithIdentifiers(std::move(identifiers));
    }
    observer.finishEnumeratingChangesUpToSyncAnchor(anchorFor(page.cursor), page.more);
    index.commit(result.listings, dirty, page.cursor);
    context_->recordOk();
}

std::optional<SyncAnchor> WorkingSetEnumerator::currentAnchor() const {
    if (auto cursor = context_->index->cursor()) {
        return anchorFor(*cursor);
    }
    try {
        auto cursor = context_->api.state().cursor;
        context_->index->setCursor(cursor);
        return anchorFor(cursor);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace extension

#include "fileprovider/collection_enumerator.h"

#include "fileprovider/cursor_anchor.h"
#include "platform/foundation/tasks.h"

namespace extension {

using platform::fileprovider::ChangeObserver;
using platform::fileprovider::EnumerationObserver;
using platform::fileprovider::ItemList;
using platform::fileprovider::SyncAnchor;

void CollectionEnumerator::enumerateItems(std::shared_ptr<EnumerationObserver> observer,
                                          platform::fileprovider::Page) {
    platform::foundation::Tasks::shared().run([self = *this, observer] { self.list(*observer); });
}

void CollectionEnumerator::list(EnumerationObserver& observer) const {
    std::vector<DriveItem> items;
    try {
        items = context_->items(key_, stop_.get_token());
    } catch (...) {
        auto error = std::current_exception();
        // A listing stopped because nobody waits for it any more says nothing about the server.
        if (!stop_.stop_requested()) {
            context_->note(error);
        }
        observer.finishEnumeratingWithError(DomainContext::fileProviderError(error));
        return;
    }
    ItemList listed;
    listed.reserve(items.size());
    for (auto& item : items) {
        listed.push_back(std::make_shared<DriveItem>(std::move(item)));
    }
    observer.didEnumerateItems(std::move(listed));
    observer.finishEnumeratingUpToPage(std::nullopt);
    context_->recordOk();
}

void CollectionEnumerator::enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) {
    observer->finishEnumeratingChangesUpToSyncAnchor(std::move(anchor), false);
}

void CollectionEnumerator::currentSyncAnchor(
    std::function<void(std::optional<SyncAnchor>)> completionHandler) {
    platform::foundation::Tasks::shared().run([context = context_, completionHandler] {
        auto cursor = context->index->cursor();
        completionHandler(cursor ? std::optional<SyncAnchor>(anchorFor(*cursor)) : std::nullopt);
    });
}

} // namespace extension

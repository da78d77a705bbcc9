#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/enumerator.h"

#include <memory>
#include <stop_token>
#include <string>

namespace extension {

// Lists one collection in a single page and records the listing in the index, which puts the
// collection in the working set. Reports no changes: those come through the working set.
class CollectionEnumerator final : public platform::fileprovider::Enumerator {
public:
    CollectionEnumerator(std::shared_ptr<const DomainContext> context, std::string key)
        : context_(std::move(context)), key_(std::move(key)) {}

    const std::string& key() const { return key_; }

    // The caller gave up: a listing under way ends at its next page.
    void invalidate() override { stop_.request_stop(); }
    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    void currentSyncAnchor(
        std::function<void(std::optional<platform::fileprovider::SyncAnchor>)> completionHandler) override;

    // The listing itself, on the calling thread.
    void list(platform::fileprovider::EnumerationObserver& observer) const;

private:
    std::shared_ptr<const DomainContext> context_;
    std::string key_;
    // Shared with the copies that run the listings.
    std::stop_source stop_;
};

} // namespace extension

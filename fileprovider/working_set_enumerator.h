#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/enumerator.h"
#include "platform/foundation/logger.h"

#include <memory>

namespace extension {

// The working set of one domain: every collection the index records as listed. Re-enumerates them all,
// feeds the changes since an anchor (re-reading only the changed listed collections and the dirty
// ones), and answers the current anchor. All state lives in the index.
class WorkingSetEnumerator final : public platform::fileprovider::Enumerator {
public:
    // Items are handed to the framework at most this many at a time.
    static constexpr std::size_t sliceSize = 500;

    WorkingSetEnumerator(std::shared_ptr<const DomainContext> context, platform::foundation::Logger log)
        : context_(std::move(context)), log_(std::move(log)) {}

    void invalidate() override {}
    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    void currentSyncAnchor(
        std::function<void(std::optional<platform::fileprovider::SyncAnchor>)> completionHandler) override;

    // The three jobs themselves, on the calling thread.
    void reenumerate(platform::fileprovider::EnumerationObserver& observer) const;
    void feedChanges(platform::fileprovider::ChangeObserver& observer,
                     const platform::fileprovider::SyncAnchor& anchor) const;
    std::optional<platform::fileprovider::SyncAnchor> currentAnchor() const;

private:
    struct Refresh;

    Refresh refresh(const std::vector<std::string>& keys, const std::vector<std::string>& dirty) const;

    std::shared_ptr<const DomainContext> context_;
    platform::foundation::Logger log_;
};

} // namespace extension

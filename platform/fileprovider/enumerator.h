#pragma once

#include "platform/fileprovider/change_observer.h"
#include "platform/fileprovider/enumeration_observer.h"
#include "platform/fileprovider/page.h"
#include "platform/fileprovider/sync_anchor.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform::fileprovider {

// Lists one container and reports its changes. The calls return at once; the answers reach the
// observer or the completion handler later, from any thread.
class Enumerator {
public:
    virtual ~Enumerator() = default;
    virtual void invalidate() = 0;
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor);
    virtual void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completionHandler);
};

} // namespace platform::fileprovider

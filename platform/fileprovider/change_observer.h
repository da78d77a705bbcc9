#pragma once

#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/fileprovider/sync_anchor.h"

#include <exception>
#include <memory>
#include <vector>

namespace platform::fileprovider {

// Receives the changes since a sync anchor: any number of update and deletion batches, then exactly
// one finish call. A finish with more coming makes the system ask again from the new anchor.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdateItems(std::vector<std::shared_ptr<const Item>> updatedItems) = 0;
    virtual void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> deletedItemIdentifiers) = 0;
    virtual void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(std::exception_ptr error) = 0;
};

} // namespace platform::fileprovider

#include "platform/fileprovider/enumerator.h"

#include "platform/foundation/error.h"

namespace platform::fileprovider {

// An enumerator that keeps no history cannot say what changed, so the system must list afresh.
void Enumerator::enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor) {
    observer->finishEnumeratingWithError(std::make_exception_ptr(
        foundation::Error::fileProvider(foundation::FileProviderErrorCode::syncAnchorExpired)));
}

void Enumerator::currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completionHandler) {
    completionHandler(std::nullopt);
}

} // namespace platform::fileprovider

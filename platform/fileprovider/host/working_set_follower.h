#pragma once

#include "platform/fileprovider/host/extension_bridge.h"

#include <mutex>

namespace platform::fileprovider {

class ReplicaCore;

// Follows the domain's working set, one pass per signal: pending local changes are sent first, then
// the changes since the stored anchor are asked for page after page (the current anchor the first
// time, a fresh listing of the working set once the anchor expired) and applied in short locked
// steps; the anchor is stored with a page's last step. Items kept downloaded are fetched at the end.
// Failures are logged; the next pass tries again.
class WorkingSetFollower {
public:
    explicit WorkingSetFollower(ReplicaCore& core) : core_(core) {}

    void followOnce();

private:
    void apply(const ExtensionBridge::ChangesPage& page);
    void listAfresh(Enumerator& enumerator);
    void relistFoldersListedSoFar();

    ReplicaCore& core_;
    // One pass at a time.
    std::mutex passMutex_;
};

} // namespace platform::fileprovider

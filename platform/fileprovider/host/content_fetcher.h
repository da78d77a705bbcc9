#pragma once

#include "platform/fileprovider/host/would_wait_error.h"
#include "platform/fileprovider/replica_item.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::fileprovider {

class ReplicaCore;

// Brings an item's current contents into the store: a new item gets an empty file, any other is
// fetched from the extension outside the table lock. A second caller joins a running fetch; the answer
// is kept only if the item still wants that version when it arrives. A failed fetch of a version fails
// again at once, without asking the extension, until its back-off has passed, so that a program that
// retries a read does not hammer the server.
class ContentFetcher {
public:
    explicit ContentFetcher(ReplicaCore& core) : core_(core) {}

    // Throws the extension's error, or std::system_error for an item that is gone or a folder. With
    // waiting refused, a fetch that would be made or joined throws WouldWaitError; a recent failure is
    // thrown as it is.
    void ensureCurrent(ItemId id, Waiting waiting = Waiting::allowed);
    // Lists the folders and fetches the files whose content policy keeps them downloaded.
    void fetchKeptDownloaded();

private:
    using Clock = std::chrono::steady_clock;
    struct Failure {
        std::string contentVersion;
        std::exception_ptr error;
        Clock::time_point retryAt;
        std::chrono::milliseconds delay{0};
    };

    void rethrowRecentFailure(ItemId id, const std::string& contentVersion);
    void remember(ItemId id, const std::string& contentVersion, std::exception_ptr error);
    void forget(ItemId id);

    ReplicaCore& core_;
    std::mutex failuresMutex_;
    std::unordered_map<ItemId, Failure> failures_;
};

} // namespace platform::fileprovider

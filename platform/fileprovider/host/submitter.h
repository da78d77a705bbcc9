#pragma once

#include "platform/fileprovider/item.h"
#include "platform/fileprovider/replica_item.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class ReplicaCore;

// Sends local changes to the extension as creations, modifications and deletions, one item at a time
// per item, new folders above an item first, and applies the answers checked against the item's state
// when they arrive: what changed meanwhile stays pending. Changes are queued (a worker thread sends
// them) or sent at once by the caller's thread.
//
// A parent chain that loops is never followed: its items are reported once in the log and left out.
//
// Lock order: the table lock and queueMutex_ are never held together; reportedMutex_ is taken alone.
class Submitter {
public:
    explicit Submitter(ReplicaCore& core);
    // Stops the worker after the submission it runs.
    ~Submitter();
    Submitter(const Submitter&) = delete;
    Submitter& operator=(const Submitter&) = delete;

    // Queues the item. A new file waits the settle delay when `settle` is set; contents a handle still
    // writes are sent only when `evenWhileWriting` is set (a copy of them).
    void enqueue(ItemId id, bool settle = false, bool evenWhileWriting = false);
    // Queues a look-up of the item whose remote update was skipped while it was written.
    void enqueueRefresh(ItemId id);
    // Sends the item's pending changes now on this thread and waits for the answers.
    void submitNow(ItemId id, bool evenWhileWriting = false);
    // Every pending change, parents before children: creations, then modifications, then deletions.
    void submitPending();
    // Sends what is queued at once, settle delays or not, and waits until the queue is empty.
    void drain();
    // No submission starts after this returns.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { done, blocked, again };
    struct Queued {
        Clock::time_point due;
        bool evenWhileWriting = false;
        bool refresh = false;
    };

    Outcome submitChain(ItemId id, bool evenWhileWriting);
    Outcome submitOne(ItemId id, bool evenWhileWriting);
    void refresh(ItemId id);
    // The extension's current version of the item when it already holds these bytes: an upload a crash
    // cut short that did arrive. None otherwise.
    std::shared_ptr<const Item> earlierUpload(const ItemIdentifier& identifier, const ItemVersion& base,
                                              const std::filesystem::path& contents);
    // Pending deletions of items the server may hold under another name or folder than they have here;
    // table lock held.
    void addDeletionsOfItemsNamedOtherwiseThere(std::vector<ItemId>& deletions) const;
    // Whether the extension says it no longer has the item (the root is never gone).
    bool isGone(const ItemIdentifier& identifier);
    void reportLoop(ItemId id, const std::string& filename);
    void work();

    ReplicaCore& core_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::map<ItemId, Queued> queue_;
    int running_ = 0;
    bool stopping_ = false;
    std::mutex reportedMutex_;
    std::set<ItemId> reportedLoops_;
    std::thread worker_;
};

} // namespace platform::fileprovider

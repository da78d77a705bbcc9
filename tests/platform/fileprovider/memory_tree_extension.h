#pragma once

#include "memory_tree.h"
#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/replicated_extension.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fileprovider_test {

using namespace platform::fileprovider;

// One call that reached the extension, with what the host passed.
struct ExtensionCall {
    std::string method = {};
    ItemIdentifier identifier = {};
    ItemIdentifier parent = {};
    std::string filename = {};
    std::optional<std::string> contentType = {};
    ItemFields fields = {};
    std::uint64_t options = 0;
    // The bytes behind the contents URL at the moment of the call.
    std::optional<std::string> contents = {};
    std::optional<ItemVersion> version = {};
    // The anchor, the page, or the action identifier.
    std::string anchor = {};
    std::vector<ItemIdentifier> identifiers = {};
};

class CallLog {
public:
    void add(ExtensionCall call);
    std::vector<ExtensionCall> all() const;
    std::vector<ExtensionCall> named(const std::string& method) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<ExtensionCall> calls_;
};

// What the test makes the extension do: answer a method's next calls with errors, or hold them until
// released.
class Script {
public:
    void failNext(const std::string& method, std::exception_ptr error, int times = 1);
    std::exception_ptr takeFailure(const std::string& method);

    void hold(const std::string& method);
    void release(const std::string& method);
    // Blocks a held call until its method is released.
    void passGate(const std::string& method);
    // True once a held call of the method waits at the gate.
    bool waitUntilHeld(const std::string& method, std::chrono::milliseconds timeout);

    size_t containerPageSize = 100;
    size_t changeBatchSize = 100;
    // Every page of changes says that more are coming, as a broken server's feed may.
    bool endlessFeed = false;
    // A fetch reports its progress in this many steps, this far apart (0 steps: at once).
    int fetchSteps = 0;
    std::chrono::milliseconds fetchStepDelay{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<std::exception_ptr>> failures_;
    std::set<std::string> held_;
    std::map<std::string, int> waiting_;
};

// An extension over a MemoryTree that answers every call on a worker thread, as the framework's
// extensions do, and records each call.
class MemoryTreeExtension : public ReplicatedExtension, public CustomAction {
public:
    MemoryTreeExtension(Domain domain, std::shared_ptr<MemoryTree> tree, std::shared_ptr<CallLog> calls,
                        std::shared_ptr<Script> script);
    ~MemoryTreeExtension() override;

    void invalidate() override;
    std::shared_ptr<platform::foundation::Progress>
    item(const ItemIdentifier& identifier, const Request& request, ItemCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    fetchContents(const ItemIdentifier& itemIdentifier, const std::optional<ItemVersion>& requestedVersion,
                  const Request& request, FetchCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    createItem(std::shared_ptr<const Item> itemTemplate, ItemFields fields,
               const std::optional<std::filesystem::path>& contents, CreateItemOptions options,
               const Request& request, ChangeCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    modifyItem(std::shared_ptr<const Item> item, const ItemVersion& baseVersion, ItemFields changedFields,
               const std::optional<std::filesystem::path>& newContents, ModifyItemOptions options,
               const Request& request, ChangeCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion, DeleteItemOptions options,
               const Request& request, DeleteCompletion completionHandler) override;
    std::shared_ptr<Enumerator> enumerator(const ItemIdentifier& containerItemIdentifier,
                                           const Request& request) override;
    std::shared_ptr<platform::foundation::Progress>
    performAction(const ActionIdentifier& actionIdentifier, std::vector<ItemIdentifier> itemIdentifiers,
                  std::function<void(std::exception_ptr error)> completionHandler) override;

    const Domain& domain() const { return domain_; }
    // Change enumerations whose call has not returned yet.
    std::atomic<int> changesRunning = 0;
    bool isInvalidated() const;

    // The item the extension hands over for a node.
    std::shared_ptr<const Item> itemFor(const MemoryNode& node) const;
    static std::string keyFor(const ItemIdentifier& identifier);

    // Runs the job on a new worker thread after the method's gate; the destructor joins them.
    void answerLater(const std::string& method, std::function<void()> job);

    std::shared_ptr<MemoryTree> tree;
    std::shared_ptr<CallLog> calls;
    std::shared_ptr<Script> script;

private:
    Domain domain_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    bool invalidated_ = false;
};

} // namespace fileprovider_test

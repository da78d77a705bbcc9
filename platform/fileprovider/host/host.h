#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/host/domain_mounter.h"
#include "platform/fileprovider/host/replica.h"
#include "platform/fileprovider/replicated_extension.h"
#include "platform/foundation/file_lock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform::fileprovider {

class ExtensionPlugin;
class HostChannelServer;
class SignalQueue;

class HostAlreadyRunningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's part: serves every registered domain with one extension object and one
// replica, and answers the domain managers of all processes of the user. One host runs per user;
// a second one is refused.
class Host {
public:
    using ExtensionFactory = std::function<std::shared_ptr<ReplicatedExtension>(const Domain& domain)>;

    struct Configuration {
        // Each domain appears at <mountRoot>/<display name>.
        std::filesystem::path mountRoot;
        // The plug-in whose entry point makes the extension objects...
        std::optional<std::filesystem::path> extensionPlugin;
        // ...or a function that makes them (an extension linked into the host).
        ExtensionFactory extensionFactory;
        // How long a call to an extension may go without progress; none waits as long as it takes.
        std::optional<std::chrono::milliseconds> callTimeout;
        // How long a new file waits after its last writer let go before it is sent (see Replica).
        std::chrono::milliseconds settleDelay{1000};
        // The first back-off after a failed fetch (see Replica).
        std::chrono::milliseconds fetchRetryDelay{2000};
        // Mounts each served domain at <mountRoot>/<display name>; none serves them unmounted.
        std::shared_ptr<DomainMounter> mounter;
        // A pass over the working set as soon as a domain is served: its anchor is taken before anyone
        // lists a folder (so no remote change falls between a listing and the first signal), and what
        // an earlier run left pending is sent.
        bool followWorkingSetAtStart = false;
        // The actions the extension performs, when it is made by `extensionFactory` (a plug-in declares
        // its own).
        std::vector<ActionDeclaration> declaredActions;
    };

    // Loads the plug-in, starts answering managers and serves the registered domains. Throws
    // HostAlreadyRunningError when another host runs.
    explicit Host(Configuration configuration);
    // Stops answering, finishes running passes and invalidates every extension object.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Serves the domains registered now and stops serving the others.
    void reloadDomains();
    std::vector<Domain> servedDomains() const;
    // The custom actions the extension declares, for the file manager's menus.
    std::vector<ActionDeclaration> declaredActions() const;
    // Null for a domain the host does not serve.
    std::shared_ptr<Replica> replica(const DomainIdentifier& identifier) const;

    // What a signal of the working set does: a pass over it, on the domain's own thread.
    void signalWorkingSet(const DomainIdentifier& identifier);
    // True once no pass of the domain is pending or running; false when the timeout passed first.
    bool waitUntilSignalsHandled(const DomainIdentifier& identifier, std::chrono::milliseconds timeout);

private:
    struct ServedDomain;

    std::shared_ptr<ServedDomain> start(const Domain& domain);
    void stop(ServedDomain& served);
    std::shared_ptr<ServedDomain> served(const DomainIdentifier& identifier) const;
    std::shared_ptr<ServedDomain> requireServed(const DomainIdentifier& identifier) const;
    nlohmann::json handle(const nlohmann::json& request);
    nlohmann::json removeDomain(const nlohmann::json& request);
    nlohmann::json performAction(const nlohmann::json& request);
    ActionIdentifier declaredAction(const std::string& name) const;

    Configuration configuration_;
    std::optional<foundation::FileLock> hostLock_;
    std::shared_ptr<ExtensionPlugin> plugin_;
    // Serialises changes of the served set (reloads and removals).
    std::mutex reloadMutex_;
    mutable std::mutex mutex_;
    std::map<DomainIdentifier, std::shared_ptr<ServedDomain>> served_;
    std::unique_ptr<HostChannelServer> channel_;
};

} // namespace platform::fileprovider

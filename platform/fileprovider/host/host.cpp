/*
 * Keeps a map of served domains in step with the domain registry and answers requests from other
 * processes about them. The constructor takes the per-user lock, opens the request channel and
 * runs the first reload; later reloads and removals change the map under reloadMutex_. Requests
 * enter through handle(), which looks the domain up and passes the work to its replica or its
 * signal queue. Lookups hand out shared pointers copied under mutex_, so the work itself runs
 * without that lock. A domain leaves the map before it is stopped, so new lookups no longer find
 * it.
 */
#include "platform/fileprovider/host/host.h"

#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/domain_removal.h"
#include "platform/fileprovider/host/extension_plugin.h"
#include "platform/fileprovider/host/signal_queue.h"
#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"

#include <algorithm>
#include <nlohmann/json.hpp>

// Lock order: reloadMutex_ before mutex_. Neither is held while a replica works or an extension
// object is made or invalidated, except that reloadMutex_ spans starting and stopping domains.

namespace platform::fileprovider {

using foundation::Error;
using foundation::FileProviderErrorCode;
using foundation::Progress;
using nlohmann::json;

namespace fs = std::filesystem;

// Held by shared pointer, so a request that looked the domain up keeps these objects' owner alive
// even after a reload or removal has taken it out of served_.
struct Host::ServedDomain {
    Domain domain;
    std::shared_ptr<ReplicatedExtension> extension;
    std::shared_ptr<Replica> replica;
    std::unique_ptr<SignalQueue> signals;
    // Goes first when the domain stops, so no call through the mount reaches a closed replica.
    std::unique_ptr<DomainMounter::Mounted> mounted;
};

namespace {

// The path below the mount folder ("/" for the folder itself), or none for a path outside it.
std::optional<std::string> pathBelow(const fs::path& folder, const fs::path& path) {
    // The comparison goes by whole path components and does not touch the disk. For the folder
    // "/m/Docs", the path "/m/Docs/a/b" gives "a/b" and so "/a/b", the folder itself gives "." and
    // so "/", while "/m/Docs2/a" gives "../Docs2/a" and is refused although the text starts alike.
    fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative == "." ? "/" : "/" + relative.generic_string();
}

fs::path normalPath(const std::string& text) {
    fs::path path = fs::path(text).lexically_normal();
    if (!path.is_absolute()) {
        throw std::invalid_argument("not an absolute path: " + printableName(text));
    }
    // Normalising keeps a trailing slash as an empty last component: "/m/a/" stays "/m/a/". Taking
    // the parent path drops only that slash and gives "/m/a"; the root has no filename either and
    // must stay as it is.
    if (!path.has_filename() && path != path.root_path()) {
        path = path.parent_path();
    }
    return path;
}

} // namespace

Host::Host(Configuration configuration) : configuration_(std::move(configuration)) {
    locations::ensureFolder(locations::dataFolder());
    // Taken before the plug-in is loaded and the socket is opened, so a second host gives up
    // without doing either. The lock is a member and is held as long as the host lives.
    hostLock_ = foundation::FileLock::tryAcquire(locations::hostLock());
    if (!hostLock_) {
        throw HostAlreadyRunningError("another host serves the domains of this user");
    }
    if (configuration_.extensionPlugin) {
        plugin_ = ExtensionPlugin::load(*configuration_.extensionPlugin);
    }
    // The channel opens before the first reload, so a request may meet a served set that is still
    // empty or partly filled. A domainsChanged request in that time takes its turn on
    // reloadMutex_.
    channel_ = std::make_unique<HostChannelServer>(locations::hostSocket(),
                                                   [this](const json& request) { return handle(request); });
    reloadDomains();
}

Host::~Host() {
    // The channel goes first because its handler calls into this object and the domains that are
    // about to be stopped.
    channel_.reset();
    std::lock_guard reload(reloadMutex_);
    std::map<DomainIdentifier, std::shared_ptr<ServedDomain>> all;
    {
        std::lock_guard lock(mutex_);
        // Emptying the map under the lock and stopping outside it keeps mutex_ free while replicas
        // close, as the lock order demands.
        all.swap(served_);
    }
    for (auto& [identifier, served] : all) {
        stop(*served);
    }
}

std::shared_ptr<Host::ServedDomain> Host::start(const Domain& domain) {
    DomainRegistry::checkNames(domain);
    // A configured factory wins over a loaded plug-in. With neither, the pointer is null and the
    // start fails below.
    auto extension = configuration_.extensionFactory ? configuration_.extensionFactory(domain)
                     : plugin_                       ? plugin_->makeExtension(domain)
                                                     : nullptr;
    if (!extension) {
        throw std::runtime_error("no extension object for the domain");
    }
    fs::path folder = configuration_.mountRoot / folderNameOf(domain.displayName);
    // Folder trouble does not fail the start: the domain is then served without a mount. On
    // success the mounter's returned path replaces the composed one, and both the replica and the
    // mount use it.
    bool mountable = false;
    if (configuration_.mounter) {
        try {
            folder = configuration_.mounter->prepareFolder(folder);
            mountable = true;
        } catch (const std::exception& error) {
            hostLog().error("cannot prepare the folder of %{public}s: %{public}s",
                            printableName(domain.identifier.rawValue), error.what());
        }
    }
    auto served = std::make_shared<ServedDomain>();
    served->domain = domain;
    served->extension = extension;
    served->replica = std::make_shared<Replica>(
        Replica::Configuration{
            .domain = domain,
            .storeFolder = locations::storeFolder(domain.identifier),
            .mountFolder = folder,
            .callTimeout = configuration_.callTimeout,
            .settleDelay = configuration_.settleDelay,
            .fetchRetryDelay = configuration_.fetchRetryDelay,
        },
        extension);
    // The queue's callback captures the replica and not the ServedDomain, which owns the queue; a
    // shared reference back to the owner would form a cycle and keep both alive for good.
    served->signals =
        std::make_unique<SignalQueue>([replica = served->replica] { replica->followWorkingSet(); });
    // Mounting waits until the replica exists, since the mount is handed a reference to it. If it
    // throws, `mounted` stays null and the rest of the domain runs on.
    if (mountable) {
        try {
            served->mounted = configuration_.mounter->mount(folder, served->replica);
        } catch (const std::exception& error) {
            hostLog().error("cannot mount %{public}s: %{public}s", printableName(domain.identifier.rawValue),
                            error.what());
        }
    }
    if (configuration_.followWorkingSetAtStart) {
        served->signals->signal();
    }
    hostLog().notice("serving %{public}s", printableName(domain.identifier.rawValue));
    return served;
}

void Host::stop(ServedDomain& served) {
    // The order of these steps matters. The replica hears of the closing while the signal queue
    // still exists, closes once the queue and its callback are gone, and the extension is
    // invalidated last, after the replica that calls it has closed.
    served.mounted.reset();
    served.replica->beginClosing();
    served.signals.reset();
    served.replica->close();
    served.extension->invalidate();
    hostLog().notice("stopped serving %{public}s", printableName(served.domain.identifier.rawValue));
}

void Host::reloadDomains() {
    // Held from reading the registry to the last start, so reloads and removals run one after
    // another, and the later of two reloads also works from the later registry list.
    std::lock_guard reload(reloadMutex_);
    std::vector<Domain> registered = DomainRegistry::shared().domains();
    auto isRegistered = [&](const DomainIdentifier& identifier) {
        return std::any_of(registered.begin(), registered.end(),
                           [&](const Domain& domain) { return domain.identifier == identifier; });
    };
    std::vector<std::shared_ptr<ServedDomain>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = served_.begin(); it != served_.end();) {
            if (isRegistered(it->first)) {
                ++it;
            } else {
                // The shared pointer is saved before the entry is erased, since stop() still needs
                // the object after mutex_ is released.
                gone.push_back(it->second);
                it = served_.erase(it);
            }
        }
    }
    for (auto& served : gone) {
        stop(*served);
    }
    for (const auto& domain : registered) {
        // A domain already served keeps its running objects. One whose start failed is not in the
        // map, so the next reload tries it again, and its failure does not keep the other domains
        // from starting.
        if (served(domain.identifier)) {
            continue;
        }
        try {
            auto started = start(domain);
            // The lock is taken only after start() has returned, because making the extension
            // object and mounting must not happen under mutex_.
            std::lock_guard lock(mutex_);
            served_.emplace(domain.identifier, std::move(started));
        } catch (const std::exception& error) {
            hostLog().error("cannot serve %{public}s: %{public}s", printableName(domain.identifier.rawValue),
                            error.what());
        }
    }
}

std::vector<Domain> Host::servedDomains() const {
    std::lock_guard lock(mutex_);
    std::vector<Domain> domains;
    for (const auto& [identifier, served] : served_) {
        domains.push_back(served->domain);
    }
    return domains;
}

std::vector<ActionDeclaration> Host::declaredActions() const {
    // With a plug-in loaded, its own declarations count even when there are none; the configured
    // list is not merged in.
    return plugin_ ? plugin_->declaredActions() : configuration_.declaredActions;
}

// The declared action of that identifier, or of that last component of one ("keep" for "x.y.keep") when
// only one has it; any other name is handed on as it is, for the extension to refuse.
ActionIdentifier Host::declaredAction(const std::string& name) const {
    std::optional<ActionIdentifier> found;
    int matches = 0;
    for (const auto& declared : declaredActions()) {
        const std::string& identifier = declared.identifier.rawValue;
        // A full match returns at once, even when a shorter match was found earlier in the list.
        // For "x.y.keep" the last dot is at index 3, so the text from index 4, "keep", is
        // compared. With both "a.keep" and "b.keep" declared, "keep" counts two matches and is
        // handed on unchanged.
        if (identifier == name) {
            return declared.identifier;
        }
        auto dot = identifier.rfind('.');
        if (dot != std::string::npos && identifier.substr(dot + 1) == name) {
            found = declared.identifier;
            ++matches;
        }
    }
    return matches == 1 ? *found : ActionIdentifier{name};
}

std::shared_ptr<Host::ServedDomain> Host::served(const DomainIdentifier& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = served_.find(identifier);
    // The copy is made under the lock, so the caller can go on using the domain when another
    // thread erases the map entry.
    return it == served_.end() ? nullptr : it->second;
}

std::shared_ptr<Host::ServedDomain> Host::requireServed(const DomainIdentifier& identifier) const {
    auto domain = served(identifier);
    if (!domain) {
        throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
    }
    return domain;
}

std::shared_ptr<Replica> Host::replica(const DomainIdentifier& identifier) const {
    auto domain = served(identifier);
    return domain ? domain->replica : nullptr;
}

void Host::signalWorkingSet(const DomainIdentifier& identifier) {
    requireServed(identifier)->signals->signal();
}

bool Host::waitUntilSignalsHandled(const DomainIdentifier& identifier, std::chrono::milliseconds timeout) {
    return requireServed(identifier)->signals->waitUntilIdle(timeout);
}

json Host::removeDomain(const json& request) {
    Domain domain{DomainIdentifier{request.at("domain").get<std::string>()},
                  request.at("displayName").get<std::string>()};
    auto mode = static_cast<DomainRemovalMode>(request.at("mode").get<int>());
    // Held until the store has been dealt with, so a reload cannot start the domain again while
    // its store is being removed.
    std::lock_guard reload(reloadMutex_);
    std::shared_ptr<ServedDomain> removed;
    {
        std::lock_guard lock(mutex_);
        if (auto it = served_.find(domain.identifier); it != served_.end()) {
            removed = it->second;
            served_.erase(it);
        }
    }
    if (removed) {
        stop(*removed);
    }
    // Runs only after the domain has stopped, and also when it was not served at all. The answer
    // carries the path of what was kept, or null when nothing was.
    auto kept = removeDomainStore(domain, mode);
    return {{"preserved", kept ? json(kept->string()) : json(nullptr)}};
}

// Actions on paths of the user's folders: each path goes to the domain whose folder holds it, and each
// domain performs the action once on its paths, in the order given.
json Host::performAction(const json& request) {
    ActionIdentifier action = declaredAction(request.at("action").get<std::string>());
    std::vector<std::shared_ptr<ServedDomain>> domains;
    {
        // Copying the pointers lets the replicas work later without mutex_ held.
        std::lock_guard lock(mutex_);
        for (const auto& [identifier, served] : served_) {
            domains.push_back(served);
        }
    }
    std::vector<std::pair<std::shared_ptr<ServedDomain>, std::vector<std::string>>> groups;
    // All paths are sorted into groups before any domain acts, so a relative path or one outside
    // every served folder fails the request with nothing performed. Groups keep the order of first
    // appearance: /A/x, /B/y, /A/z give A with "/x" and "/z", then B with "/y".
    for (const auto& text : request.at("paths")) {
        fs::path path = normalPath(text.get<std::string>());
        bool found = false;
        for (const auto& domain : domains) {
            auto below = pathBelow(domain->replica->userVisibleUrl(ItemIdentifier::rootContainer), path);
            if (!below) {
                continue;
            }
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& each) { return each.first == domain; });
            if (group == groups.end()) {
                group = groups.insert(groups.end(), {domain, {}});
            }
            group->second.push_back(*below);
            found = true;
            break;
        }
        if (!found) {
            throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
        }
    }
    for (const auto& [domain, paths] : groups) {
        domain->replica->performAction(action, paths);
    }
    return json::object();
}

json Host::handle(const json& request) {
    std::string kind = request.at("request").get<std::string>();
    if (kind == "domainsChanged") {
        reloadDomains();
        return json::object();
    }
    if (kind == "removeDomain") {
        return removeDomain(request);
    }
    if (kind == "performAction") {
        return performAction(request);
    }
    // The kinds handled above either name no domain or, for removeDomain, read it themselves; the
    // ones from here on need the "domain" field.
    DomainIdentifier identifier{request.at("domain").get<std::string>()};
    if (kind == "globalProgress") {
        // Uses the lookup that may return null, so asking about an unserved domain yields zero
        // counts and no error. Any kind other than "uploading" is answered as downloading.
        auto domain = served(identifier);
        auto progress = domain
                            ? domain->replica->globalProgress(request.at("kind") == "uploading"
                                                                  ? Progress::FileOperationKind::uploading
                                                                  : Progress::FileOperationKind::downloading)
                            : std::make_shared<Progress>(0);
        return {{"totalUnitCount", progress->totalUnitCount()},
                {"completedUnitCount", progress->completedUnitCount()},
                {"fileTotalCount", progress->fileTotalCount().value_or(0)},
                {"fileCompletedCount", progress->fileCompletedCount().value_or(0)}};
    }
    // From here the domain must be served. The check precedes the remaining comparisons, so an
    // unknown request for an unserved domain reports providerNotFound and not the invalid argument
    // below.
    auto domain = requireServed(identifier);
    if (kind == "signalEnumerator") {
        domain->signals->signal();
        return json::object();
    }
    if (kind == "signalErrorResolved") {
        Error resolved(request.at("errorDomain").get<std::string>(), request.at("code").get<std::int64_t>());
        // A new pass over the working set is signalled only when the replica reports true for this
        // error.
        if (domain->replica->resolveError(resolved)) {
            domain->signals->signal();
        }
        return json::object();
    }
    if (kind == "evictItem") {
        domain->replica->evict(ItemIdentifier{request.at("item").get<std::string>()});
        return json::object();
    }
    if (kind == "userVisibleUrl") {
        ItemIdentifier item{request.at("item").get<std::string>()};
        return {{"path", domain->replica->userVisibleUrl(item).string()}};
    }
    throw std::invalid_argument("unknown host request " + printableName(kind));
}

} // namespace platform::fileprovider

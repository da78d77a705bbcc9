#include "platform/fileprovider/manager.h"

#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/domain_removal.h"
#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_launcher.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/file_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::fileprovider {
namespace {

using foundation::Error;
using foundation::FileProviderErrorCode;
using nlohmann::json;

// How long a host this process started may take to answer (it loads the extension and mounts the
// domains).
constexpr auto launchedHostBound = std::chrono::seconds(20);

std::optional<json> askHost(const json& request) {
    locations::ensureFolder(locations::dataFolder());
    return host_channel::request(locations::hostSocket(), request);
}

// Asks the running host; when none answers, starts the host program and asks again once it does.
std::optional<json> askStartingHost(const json& request) {
    if (auto answer = askHost(request)) {
        return answer;
    }
    auto program = host_launcher::findProgram();
    if (!program || !host_launcher::launch(*program)) {
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + launchedHostBound;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (auto answer = askHost(request)) {
            return answer;
        }
    }
    return std::nullopt;
}

// Starts the host program when no host holds the host lock (none runs, none is starting), without
// waiting for it to answer.
void startHostUnlessRunning() {
    if (!foundation::FileLock::tryAcquire(locations::hostLock())) {
        return;
    }
    if (auto program = host_launcher::findProgram()) {
        hostLog().notice("no host answers; starting one");
        host_launcher::launch(*program);
    }
}

json requireHost(const json& request) {
    auto answer = askStartingHost(request);
    if (!answer) {
        throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
    }
    return *answer;
}

// How long a removal waits for a host that holds its lock to answer.
constexpr std::chrono::seconds hostStartBound{60};

std::string kindName(foundation::Progress::FileOperationKind kind) {
    return kind == foundation::Progress::FileOperationKind::uploading ? "uploading" : "downloading";
}

} // namespace

void Manager::addDomain(const Domain& domain) {
    DomainRegistry::shared().add(domain);
    askStartingHost({{"request", "domainsChanged"}});
}

std::optional<std::filesystem::path> Manager::removeDomain(const Domain& domain, DomainRemovalMode mode) {
    DomainRegistry::checkNames(domain);
    DomainRegistry::shared().remove(domain.identifier);
    json request = {{"request", "removeDomain"},
                    {"domain", domain.identifier.rawValue},
                    {"displayName", domain.displayName},
                    {"mode", static_cast<int>(mode)}};
    // A host that holds its lock but has not opened its socket yet is starting (or stopping): look again
    // after a wait that grows up to a bound.
    auto wait = std::chrono::milliseconds(1);
    auto deadline = std::chrono::steady_clock::now() + hostStartBound;
    while (true) {
        if (auto lock = foundation::FileLock::tryAcquire(locations::hostLock())) {
            return removeDomainStore(domain, mode);
        }
        if (auto answer = askHost(request)) {
            const json& kept = answer->at("preserved");
            return kept.is_null() ? std::nullopt
                                  : std::optional<std::filesystem::path>(kept.get<std::string>());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            hostLog().error("the host holds its lock but does not answer; %{public}s was not removed",
                            printableName(domain.identifier.rawValue));
            throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
        }
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, std::chrono::milliseconds(100));
    }
}

std::optional<Manager> Manager::forDomain(const Domain& domain) {
    auto registered = DomainRegistry::shared().domain(domain.identifier);
    if (!registered) {
        return std::nullopt;
    }
    return Manager(*registered);
}

void Manager::signalEnumerator(const ItemIdentifier& containerItemIdentifier) const {
    requireHost({{"request", "signalEnumerator"},
                 {"domain", domain_.identifier.rawValue},
                 {"container", containerItemIdentifier.rawValue}});
}

void Manager::signalErrorResolved(const Error& error) const {
    requireHost({{"request", "signalErrorResolved"},
                 {"domain", domain_.identifier.rawValue},
                 {"errorDomain", error.domain()},
                 {"code", error.code()}});
}

void Manager::evictItem(const ItemIdentifier& itemIdentifier) const {
    requireHost({{"request", "evictItem"},
                 {"domain", domain_.identifier.rawValue},
                 {"item", itemIdentifier.rawValue}});
}

std::filesystem::path Manager::userVisibleUrl(const ItemIdentifier& itemIdentifier) const {
    json answer = requireHost({{"request", "userVisibleUrl"},
                               {"domain", domain_.identifier.rawValue},
                               {"item", itemIdentifier.rawValue}});
    return answer.at("path").get<std::string>();
}

std::filesystem::path Manager::temporaryDirectory() const {
    return locations::ensureFolder(locations::temporaryFolder(domain_.identifier));
}

std::shared_ptr<foundation::Progress>
Manager::globalProgress(foundation::Progress::FileOperationKind kind) const {
    auto progress = std::make_shared<foundation::Progress>(0);
    std::optional<json> answer;
    try {
        answer = askHost({{"request", "globalProgress"},
                          {"domain", domain_.identifier.rawValue},
                          {"kind", kindName(kind)}});
    } catch (const std::exception&) {
        return progress;
    }
    if (!answer) {
        try {
            startHostUnlessRunning();
        } catch (const std::exception& error) {
            hostLog().error("cannot start the host: %{public}s", error.what());
        }
        return progress;
    }
    progress->setTotalUnitCount(answer->at("totalUnitCount").get<std::int64_t>());
    progress->setCompletedUnitCount(answer->at("completedUnitCount").get<std::int64_t>());
    progress->setFileTotalCount(answer->at("fileTotalCount").get<std::int64_t>());
    progress->setFileCompletedCount(answer->at("fileCompletedCount").get<std::int64_t>());
    return progress;
}

} // namespace platform::fileprovider

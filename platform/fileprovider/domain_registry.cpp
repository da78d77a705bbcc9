#include "platform/fileprovider/domain_registry.h"

#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace platform::fileprovider {

namespace files = foundation::files;
using nlohmann::json;

DomainRegistry::DomainRegistry(std::filesystem::path file, std::filesystem::path lockFile)
    : file_(std::move(file)), lockFile_(std::move(lockFile)) {}

DomainRegistry DomainRegistry::shared() {
    locations::ensureFolder(locations::dataFolder());
    return DomainRegistry(locations::registryFile(), locations::registryLock());
}

void DomainRegistry::checkNames(const Domain& domain) {
    if (!isValidPathComponent(domain.identifier.rawValue)) {
        hostLog().error("refused domain identifier %{public}s: not a single path component",
                        printableName(domain.identifier.rawValue));
        throw InvalidNameError("domain identifier is not a single path component");
    }
    if (!isValidPathComponent(folderNameOf(domain.displayName))) {
        hostLog().error("refused display name %{public}s: it names no folder",
                        printableName(domain.displayName));
        throw InvalidNameError("domain display name names no folder");
    }
}

std::vector<Domain> DomainRegistry::read() const {
    auto text = files::readFileIfExists(file_);
    if (!text) {
        return {};
    }
    std::vector<Domain> domains;
    try {
        json document = json::parse(*text);
        for (const auto& entry : document.at("domains")) {
            Domain domain{DomainIdentifier{entry.at("identifier").get<std::string>()},
                          entry.at("displayName").get<std::string>()};
            // A hand-edited file must not name folders outside the host's own.
            try {
                checkNames(domain);
            } catch (const InvalidNameError&) {
                continue;
            }
            domains.push_back(std::move(domain));
        }
    } catch (const json::exception& error) {
        hostLog().error("domain registry unreadable: %{public}s", error.what());
        return {};
    }
    return domains;
}

void DomainRegistry::write(const std::vector<Domain>& domains) const {
    json list = json::array();
    for (const auto& domain : domains) {
        list.push_back({{"identifier", domain.identifier.rawValue}, {"displayName", domain.displayName}});
    }
    files::atomicWrite(file_, json{{"domains", list}}.dump(2) + "\n", 0600);
}

std::vector<Domain> DomainRegistry::domains() const {
    auto lock = foundation::FileLock::acquire(lockFile_);
    return read();
}

std::optional<Domain> DomainRegistry::domain(const DomainIdentifier& identifier) const {
    for (auto& domain : domains()) {
        if (domain.identifier == identifier) {
            return domain;
        }
    }
    return std::nullopt;
}

void DomainRegistry::add(const Domain& domain) {
    checkNames(domain);
    auto lock = foundation::FileLock::acquire(lockFile_);
    auto domains = read();
    auto same = std::find_if(domains.begin(), domains.end(),
                             [&](const Domain& known) { return known.identifier == domain.identifier; });
    if (same != domains.end()) {
        *same = domain;
    } else {
        domains.push_back(domain);
    }
    write(domains);
}

bool DomainRegistry::remove(const DomainIdentifier& identifier) {
    auto lock = foundation::FileLock::acquire(lockFile_);
    auto domains = read();
    auto removed =
        std::erase_if(domains, [&](const Domain& known) { return known.identifier == identifier; });
    if (removed == 0) {
        return false;
    }
    write(domains);
    return true;
}

} // namespace platform::fileprovider

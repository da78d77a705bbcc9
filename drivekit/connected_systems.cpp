#include "drivekit/connected_systems.h"

#include "drivekit/json.h"
#include "platform/foundation/files.h"

#include <algorithm>

namespace drivekit {

namespace files = platform::foundation::files;

std::filesystem::path ConnectedSystems::file() const {
    return directory_ / "systems.json";
}

std::filesystem::path ConnectedSystems::indexFile(const std::string& domainId) const {
    return directory_ / ("index-" + domainId + ".json");
}

std::filesystem::path ConnectedSystems::refreshLock() const {
    return directory_ / "refresh.lock";
}

std::vector<ConnectedSystem> ConnectedSystems::all() const {
    try {
        auto bytes = files::readFileIfExists(file());
        if (!bytes) {
            return {};
        }
        auto value = Json::parse(*bytes);
        return JsonReader(value).array(
            [](const JsonReader& record) { return ConnectedSystem::decode(record); });
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<ConnectedSystem> ConnectedSystems::find(const std::string& domainId) const {
    for (auto& system : all()) {
        if (system.domainId == domainId) {
            return std::move(system);
        }
    }
    return std::nullopt;
}

void ConnectedSystems::save(const ConnectedSystem& system) {
    auto systems = all();
    std::erase_if(systems, [&](const ConnectedSystem& listed) { return listed.domainId == system.domainId; });
    systems.push_back(system);
    write(systems);
}

void ConnectedSystems::remove(const std::string& domainId) {
    auto systems = all();
    std::erase_if(systems, [&](const ConnectedSystem& listed) { return listed.domainId == domainId; });
    write(systems);
    try {
        files::remove(indexFile(domainId));
    } catch (const std::filesystem::filesystem_error&) {
        // A leftover index file does no harm; the system is gone from the list.
    }
}

void ConnectedSystems::write(const std::vector<ConnectedSystem>& systems) {
    files::createDirectories(directory_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& system : systems) {
        list.push_back(system.encode());
    }
    files::atomicWrite(file(), Json::serialize(list));
}

} // namespace drivekit

#include "drivekit/connected_systems.h"

#include "drivekit/json.h"
#include "drivekit/keychain_token_store.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"

#include <algorithm>
#include <ctime>

namespace drivekit {

namespace files = platform::foundation::files;

namespace {

const platform::foundation::Logger& systemsLog() {
    static const platform::foundation::Logger log(KeychainTokenStore::service, "systems");
    return log;
}

// The domain identifier names the domain's files, so one that is no single path component (a hand-edited
// "../x") would name a file outside the container.
bool namesFiles(const ConnectedSystem& system) {
    return files::isPathComponent(system.domainId);
}

std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::filesystem::path ConnectedSystems::file() const {
    return directory_ / "systems.json";
}

std::filesystem::path ConnectedSystems::indexFile(const std::string& domainId) const {
    return directory_ / ("index-" + domainId + ".json");
}

std::filesystem::path ConnectedSystems::refreshLock() const {
    return directory_ / "refresh.lock";
}

std::vector<ConnectedSystem> ConnectedSystems::read() const {
    auto bytes = files::readFileIfExists(file());
    if (!bytes) {
        return {};
    }
    auto value = Json::parse(*bytes);
    auto systems =
        JsonReader(value).array([](const JsonReader& record) { return ConnectedSystem::decode(record); });
    std::erase_if(systems, [](const ConnectedSystem& system) {
        if (namesFiles(system)) {
            return false;
        }
        systemsLog().error("ignored a connected system whose domain identifier %{public}s is not one "
                           "path component",
                           quoted(system.domainId));
        return true;
    });
    return systems;
}

std::vector<ConnectedSystem> ConnectedSystems::all() const {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

// The list a change starts from. A file that cannot be read may still hold systems a person can bring
// back: it is moved aside, never written over.
std::vector<ConnectedSystem> ConnectedSystems::listToChange() const {
    try {
        return read();
    } catch (const std::exception& error) {
        keepAside(error.what());
        return {};
    }
}

void ConnectedSystems::keepAside(const std::string& reason) const {
    std::error_code missing;
    if (!std::filesystem::exists(file(), missing)) {
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto aside = directory_ / ("systems.json.unreadable-" + std::string(stamp));
    for (int number = 2; std::filesystem::exists(aside); ++number) {
        aside = directory_ / ("systems.json.unreadable-" + std::string(stamp) + "-" + std::to_string(number));
    }
    std::filesystem::rename(file(), aside);
    systemsLog().error("kept the unreadable list of connected systems as %{public}s: %{public}s",
                       quoted(aside.filename().string()), quoted(reason));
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
    // A record that would not read back would empty the whole list for every reader.
    auto written = system.encode();
    if (ConnectedSystem::decode(JsonReader(written)) != system || !namesFiles(system)) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The system would not read back.");
    }
    auto systems = listToChange();
    std::erase_if(systems, [&](const ConnectedSystem& listed) { return listed.domainId == system.domainId; });
    systems.push_back(system);
    write(systems);
}

void ConnectedSystems::remove(const std::string& domainId) {
    auto systems = listToChange();
    std::erase_if(systems, [&](const ConnectedSystem& listed) { return listed.domainId == domainId; });
    write(systems);
    if (!files::isPathComponent(domainId)) {
        return;
    }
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

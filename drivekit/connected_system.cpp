#include "drivekit/connected_system.h"

namespace drivekit {

std::string ConnectedSystem::domainIdFor(const platform::foundation::Url& system) {
    std::string out = system.host();
    if (auto port = system.port()) {
        out += "-" + std::to_string(*port);
    }
    return out;
}

ConnectedSystem ConnectedSystem::decode(const JsonReader& reader) {
    reader.requireObject();
    auto systemMember = reader.member("system");
    auto system = platform::foundation::Url::parse(systemMember.string());
    if (!system) {
        systemMember.fail(DecodingError::Kind::dataCorrupted, "Invalid URL string.");
    }
    return ConnectedSystem{reader.requiredString("domainId"), *system, reader.requiredString("displayName"),
                           DiscoveryDocument::decode(reader.member("discovery"))};
}

nlohmann::json ConnectedSystem::encode() const {
    return nlohmann::json{{"domainId", domainId},
                          {"system", system.absoluteString()},
                          {"displayName", displayName},
                          {"discovery", discovery.encode()}};
}

} // namespace drivekit

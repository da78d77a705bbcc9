#pragma once

#include "drivekit/discovery_document.h"
#include "drivekit/json_reader.h"
#include "platform/foundation/url.h"

#include <nlohmann/json.hpp>
#include <string>

namespace drivekit {

// One system the user has connected, with the discovery document fetched when it was connected.
struct ConnectedSystem {
    std::string domainId;
    platform::foundation::Url system;
    std::string displayName;
    DiscoveryDocument discovery;

    // The system URL's host as the URL gives it, then "-" and the port when the URL names one.
    static std::string domainIdFor(const platform::foundation::Url& system);

    // Camel-case keys; the document inside keeps its own snake-case keys. All four are required.
    static ConnectedSystem decode(const JsonReader& reader);
    nlohmann::json encode() const;

    bool operator==(const ConnectedSystem&) const = default;
};

} // namespace drivekit

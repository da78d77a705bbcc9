#pragma once

#include "drivekit/json_reader.h"
#include "platform/foundation/url.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivekit {

// What a system says about its desktop drive: whether it is switched on, where the sync API and the
// OAuth endpoints are, the client to sign in as, and which application versions it wants. Snake-case
// keys on the wire and wherever it is stored.
struct DiscoveryDocument {
    struct Downloads {
        std::optional<platform::foundation::Url> windows;
        std::optional<platform::foundation::Url> mac;
        // The one this program offers its users; the others are kept as the system gave them.
        std::optional<platform::foundation::Url> linux;

        static Downloads decode(const JsonReader& reader);
        nlohmann::json encode() const;
        bool operator==(const Downloads&) const = default;
    };

    bool enabled;
    std::optional<std::string> name;
    platform::foundation::Url apiBase;
    platform::foundation::Url authorizationEndpoint;
    platform::foundation::Url tokenEndpoint;
    std::optional<std::string> clientId;
    std::string scope;
    std::vector<std::string> redirectUris;
    std::optional<std::string> minAppVersion;
    std::optional<Downloads> downloads;
    std::optional<std::map<std::string, std::string>> latestAppVersions;

    // Strict: a required member that is missing, null or of another type, or a URL that does not
    // parse, fails the whole document with a DecodingError. Unknown members are ignored. Addresses are
    // http or https only: another scheme fails a required member and leaves an optional one empty.
    static DiscoveryDocument decode(const JsonReader& reader);
    static DiscoveryDocument decode(std::string_view bytes);
    // Optional members that hold nothing are left out, never written as null.
    nlohmann::json encode() const;

    bool operator==(const DiscoveryDocument&) const = default;
};

} // namespace drivekit

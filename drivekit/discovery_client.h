#pragma once

#include "drivekit/discovery_document.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"

#include <optional>
#include <string_view>

namespace drivekit {

// Reads a system's discovery document: at "/.well-known/ormvale-desktop" of the system, else at the
// root of the "API_URL" that the system's "/config.js" names.
class DiscoveryClient {
public:
    explicit DiscoveryClient(platform::foundation::UrlSession& http) : http_(&http) {}

    // `system` is a normalised system URL. Throws the URL session's UrlError when a request gets no
    // answer, and DriveAPIError "discovery_failed" when no usable document is found.
    DiscoveryDocument fetch(const platform::foundation::Url& system) const;

    // The normalised "API_URL" of the JSON object between the first "{" and the last "}" of a
    // "/config.js" text; none when there is no such object or address, or when it is http while the
    // system is https.
    static std::optional<platform::foundation::Url>
    apiBaseFromConfigText(std::string_view script, const platform::foundation::Url& system);
    // The document as the system may use it. For an https system the API base and both OAuth endpoints
    // must be https as well, so that no token ever travels in clear text to it (none otherwise), and
    // download addresses that are not https are left out.
    static std::optional<DiscoveryDocument> usableFor(DiscoveryDocument document,
                                                      const platform::foundation::Url& system);

private:
    std::optional<DiscoveryDocument> loadWellKnown(const platform::foundation::Url& base,
                                                   const platform::foundation::Url& system) const;
    std::optional<platform::foundation::Url> apiBaseFromConfig(const platform::foundation::Url& system) const;
    // The body of a 200 answer to a GET of `path` at the root of `base`; none for any other status.
    std::optional<std::string> get(const platform::foundation::Url& base, std::string_view path) const;

    platform::foundation::UrlSession* http_;
};

} // namespace drivekit

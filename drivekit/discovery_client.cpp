#include "drivekit/discovery_client.h"

#include "drivekit/decoding_error.h"
#include "drivekit/drive_api_error.h"
#include "drivekit/system_address.h"

#include <unicode/utf8.h>

namespace drivekit {
namespace {

using platform::foundation::Url;

DriveAPIError discoveryFailed() {
    return DriveAPIError(0, "discovery_failed", "No Ormvale system answered at this address.");
}

bool isUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::optional<Url> normalisedOrNone(const std::string& address) {
    try {
        return SystemAddress::normalise(address);
    } catch (const SystemAddressError&) {
        return std::nullopt;
    }
}

} // namespace

DiscoveryDocument DiscoveryClient::fetch(const Url& system) const {
    if (auto document = loadWellKnown(system, system)) {
        return *document;
    }
    auto apiBase = apiBaseFromConfig(system);
    if (!apiBase || *apiBase == system) {
        throw discoveryFailed();
    }
    if (auto document = loadWellKnown(*apiBase, system)) {
        return *document;
    }
    throw discoveryFailed();
}

std::optional<std::string> DiscoveryClient::get(const Url& base, std::string_view path) const {
    auto url = base.resolve(path);
    if (!url) {
        return std::nullopt;
    }
    auto result = http_->data(platform::foundation::UrlRequest(*url));
    if (result.response.status != 200) {
        return std::nullopt;
    }
    return std::move(result.body);
}

std::optional<DiscoveryDocument> DiscoveryClient::loadWellKnown(const Url& base, const Url& system) const {
    auto body = get(base, "/.well-known/ormvale-desktop");
    if (!body) {
        return std::nullopt;
    }
    try {
        return usableFor(DiscoveryDocument::decode(*body), system);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<Url> DiscoveryClient::apiBaseFromConfig(const Url& system) const {
    auto body = get(system, "/config.js");
    return body ? apiBaseFromConfigText(*body, system) : std::nullopt;
}

std::optional<Url> DiscoveryClient::apiBaseFromConfigText(std::string_view script, const Url& system) {
    if (!isUtf8(script)) {
        return std::nullopt;
    }
    auto open = script.find('{');
    auto close = script.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    auto object = nlohmann::json::parse(script.substr(open, close - open + 1), nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto address = object.find("API_URL");
    if (address == object.end() || !address->is_string()) {
        return std::nullopt;
    }
    auto apiBase = normalisedOrNone(address->get<std::string>());
    if (apiBase && (apiBase->scheme() == "https" || system.scheme() == "http")) {
        return apiBase;
    }
    return std::nullopt;
}

std::optional<DiscoveryDocument> DiscoveryClient::usableFor(DiscoveryDocument document, const Url& system) {
    if (system.scheme() != "https") {
        return document;
    }
    auto isSecure = [](const Url& url) { return url.scheme() == "https"; };
    if (!isSecure(document.apiBase) || !isSecure(document.authorizationEndpoint) ||
        !isSecure(document.tokenEndpoint)) {
        return std::nullopt;
    }
    if (auto& downloads = document.downloads) {
        for (auto* address : {&downloads->windows, &downloads->mac, &downloads->linux}) {
            if (*address && !isSecure(**address)) {
                address->reset();
            }
        }
    }
    return document;
}

} // namespace drivekit

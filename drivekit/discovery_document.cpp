#include "drivekit/discovery_document.h"

#include "drivekit/json.h"
#include "platform/foundation/url_scheme.h"

namespace drivekit {
namespace {

using platform::foundation::Url;

// Every address of the document is called or opened by the programs, so only web addresses count:
// none for an address of another scheme, a failure for a text that is no URL at all.
std::optional<Url> readWebUrl(const JsonReader& reader) {
    auto text = reader.string();
    auto scheme = platform::foundation::urlScheme(text);
    if (scheme && *scheme != "https" && *scheme != "http") {
        return std::nullopt;
    }
    auto url = Url::parse(text);
    if (!url) {
        reader.fail(DecodingError::Kind::dataCorrupted, "Invalid URL string.");
    }
    // libcurl also reads texts whose scheme is no scheme at all ("2ttps://").
    if (url->scheme() != "https" && url->scheme() != "http") {
        return std::nullopt;
    }
    return url;
}

Url requiredUrl(const JsonReader& reader, std::string_view key) {
    auto member = reader.member(key);
    auto url = readWebUrl(member);
    if (!url) {
        member.fail(DecodingError::Kind::dataCorrupted, "Not a web address.");
    }
    return *url;
}

std::optional<Url> optionalUrl(const JsonReader& reader, std::string_view key) {
    auto member = reader.optionalMember(key);
    return member ? readWebUrl(*member) : std::nullopt;
}

std::map<std::string, std::string> readTextMap(const JsonReader& reader) {
    reader.requireObject();
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : reader.value().items()) {
        out.emplace(key, reader.member(key).string());
    }
    return out;
}

template <typename T>
void putIfPresent(nlohmann::json& out, const char* key, const std::optional<T>& value, auto convert) {
    if (value) {
        out[key] = convert(*value);
    }
}

auto asText = [](const Url& url) { return url.absoluteString(); };
auto asIs = [](const auto& value) { return value; };

} // namespace

DiscoveryDocument::Downloads DiscoveryDocument::Downloads::decode(const JsonReader& reader) {
    reader.requireObject();
    return Downloads{optionalUrl(reader, "windows"), optionalUrl(reader, "mac"),
                     optionalUrl(reader, "linux")};
}

nlohmann::json DiscoveryDocument::Downloads::encode() const {
    nlohmann::json out = nlohmann::json::object();
    putIfPresent(out, "windows", windows, asText);
    putIfPresent(out, "mac", mac, asText);
    putIfPresent(out, "linux", linux, asText);
    return out;
}

DiscoveryDocument DiscoveryDocument::decode(const JsonReader& reader) {
    reader.requireObject();
    auto downloads = reader.optionalMember("downloads");
    auto latest = reader.optionalMember("latest_app_versions");
    return DiscoveryDocument{
        .enabled = reader.requiredBool("enabled"),
        .name = reader.optionalString("name"),
        .apiBase = requiredUrl(reader, "api_base"),
        .authorizationEndpoint = requiredUrl(reader, "authorization_endpoint"),
        .tokenEndpoint = requiredUrl(reader, "token_endpoint"),
        .clientId = reader.optionalString("client_id"),
        .scope = reader.requiredString("scope"),
        .redirectUris =
            reader.member("redirect_uris").array([](const JsonReader& uri) { return uri.string(); }),
        .minAppVersion = reader.optionalString("min_app_version"),
        .downloads = downloads ? std::optional(Downloads::decode(*downloads)) : std::nullopt,
        .latestAppVersions = latest ? std::optional(readTextMap(*latest)) : std::nullopt,
    };
}

DiscoveryDocument DiscoveryDocument::decode(std::string_view bytes) {
    auto value = Json::parse(bytes);
    return decode(JsonReader(value));
}

nlohmann::json DiscoveryDocument::encode() const {
    nlohmann::json out = nlohmann::json::object();
    out["enabled"] = enabled;
    putIfPresent(out, "name", name, asIs);
    out["api_base"] = apiBase.absoluteString();
    out["authorization_endpoint"] = authorizationEndpoint.absoluteString();
    out["token_endpoint"] = tokenEndpoint.absoluteString();
    putIfPresent(out, "client_id", clientId, asIs);
    out["scope"] = scope;
    out["redirect_uris"] = redirectUris;
    putIfPresent(out, "min_app_version", minAppVersion, asIs);
    putIfPresent(out, "downloads", downloads, [](const Downloads& value) { return value.encode(); });
    putIfPresent(out, "latest_app_versions", latestAppVersions, asIs);
    return out;
}

} // namespace drivekit

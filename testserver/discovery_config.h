#pragma once

#include "testserver/router.h"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testserver {

// What the server says about itself: the discovery document at "/.well-known/ormvale-desktop" and the
// "/config.js" script. The document starts out complete and pointing at this server; tests change it
// member by member, remove it (404) or replace it with any JSON. "/config.js" answers 404 until given.
class DiscoveryConfig {
public:
    static constexpr const char* wellKnownPath = "/.well-known/ormvale-desktop";
    static constexpr const char* configScriptPath = "/config.js";
    static constexpr const char* clientId = "ormvale-drive-test";

    // The document of a server at `baseUrl` ("http://127.0.0.1:PORT"), and the routes that serve it.
    void install(Router& router, const std::string& baseUrl);

    static nlohmann::json defaultDocument(const std::string& baseUrl);

    std::optional<nlohmann::json> document() const;
    // None answers 404.
    void setDocument(std::optional<nlohmann::json> document);
    // Changes the document in place; it must be there.
    void edit(const std::function<void(nlohmann::json&)>& change);
    // None answers 404.
    void setConfigScript(std::optional<std::string> script);

private:
    mutable std::mutex mutex_;
    std::optional<nlohmann::json> document_;
    std::optional<std::string> configScript_;
};

} // namespace testserver

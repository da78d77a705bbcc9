#include "testserver/discovery_config.h"

#include "testserver/refusal.h"

#include <stdexcept>

namespace testserver {

nlohmann::json DiscoveryConfig::defaultDocument(const std::string& baseUrl) {
    return {
        {"enabled", true},
        {"name", "Ormvale Test"},
        {"api_base", baseUrl + "/api/"},
        {"authorization_endpoint", baseUrl + "/oauth/authorize"},
        {"token_endpoint", baseUrl + "/oauth/token"},
        {"client_id", clientId},
        {"scope", "drive"},
        {"redirect_uris", {"ormvale-drive:/oauth/callback"}},
        {"min_app_version", "1.0.0"},
        {"downloads",
         {{"mac", baseUrl + "/downloads/OrmvaleDrive.dmg"},
          {"linux", baseUrl + "/downloads/ormvale-drive-linux.tar.gz"}}},
        {"latest_app_versions", {{"mac", "1.0.0"}, {"linux", "1.0.0"}}},
    };
}

void DiscoveryConfig::install(Router& router, const std::string& baseUrl) {
    setDocument(defaultDocument(baseUrl));
    router.add("GET", wellKnownPath, [this](Exchange& exchange, const PathCaptures&) {
        auto current = document();
        if (!current) {
            throw Refusal(404, "not_found", "No discovery document here.");
        }
        exchange.answerJson(200, *current);
    });
    router.add("GET", configScriptPath, [this](Exchange& exchange, const PathCaptures&) {
        std::optional<std::string> script;
        {
            std::lock_guard lock(mutex_);
            script = configScript_;
        }
        if (!script) {
            throw Refusal(404, "not_found", "No configuration script here.");
        }
        exchange.answer(200, *script, {{"Content-Type", "application/javascript"}});
    });
}

std::optional<nlohmann::json> DiscoveryConfig::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

void DiscoveryConfig::setDocument(std::optional<nlohmann::json> document) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
}

void DiscoveryConfig::edit(const std::function<void(nlohmann::json&)>& change) {
    std::lock_guard lock(mutex_);
    if (!document_) {
        throw std::logic_error("the discovery document was removed");
    }
    change(*document_);
}

void DiscoveryConfig::setConfigScript(std::optional<std::string> script) {
    std::lock_guard lock(mutex_);
    configScript_ = std::move(script);
}

} // namespace testserver

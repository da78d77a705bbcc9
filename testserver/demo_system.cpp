#include "testserver/demo_system.h"

#include "testserver/demo_drive.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"

namespace testserver {

void DemoSystem::start(TestServer& server) {
    DemoDrive::seed(server.drive());
    DriveSettings settings = server.drive().settings();
    settings.userName = "Demo User";
    server.drive().configure(settings);
    std::vector<std::string> redirectUris;
    server.discovery().edit([&](nlohmann::json& document) {
        document["name"] = name;
        document["enabled"] = true;
        document["client_id"] = DiscoveryConfig::clientId;
        redirectUris = document.at("redirect_uris").get<std::vector<std::string>>();
    });
    server.oauth().showAuthorizationPage({.systemName = name, .redirectUris = redirectUris});
}

} // namespace testserver

#include "connected_test_system.h"

#include "drivekit/connected_systems.h"
#include "drivekit/discovery_document.h"
#include "drivekit/keychain_token_store.h"
#include "drivekit/token_set.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace extension_test {

namespace files = platform::foundation::files;

drivekit::ConnectedSystem testSystemOf(testserver::TestServer& server) {
    auto url = *platform::foundation::Url::parse(server.baseUrl() + "/");
    return drivekit::ConnectedSystem{
        drivekit::ConnectedSystem::domainIdFor(url), url, "Ormvale – Test",
        drivekit::DiscoveryDocument::decode(server.discovery().document()->dump())};
}

void connectSystem(testserver::TestServer& server, const drivekit::ConnectedSystem& system,
                   const std::filesystem::path& bundleFolder) {
    auto tokens = server.oauth().issue();
    drivekit::KeychainTokenStore().save(
        system.system, drivekit::TokenSet{tokens.accessToken, tokens.refreshToken,
                                          std::chrono::system_clock::now() + std::chrono::hours(1)});
    drivekit::ConnectedSystems(*platform::foundation::AppGroup::containerDirectory(groupId)).save(system);
    files::createDirectories(bundleFolder);
    files::atomicWrite(bundleFolder / "Info.json", nlohmann::json{{"OVAppGroup", groupId}}.dump());
}

platform::fileprovider::Domain domainOf(const drivekit::ConnectedSystem& system) {
    return platform::fileprovider::Domain{platform::fileprovider::DomainIdentifier{system.domainId},
                                          system.displayName};
}

platform::fileprovider::Host::ExtensionFactory
realExtensionFactory(const std::filesystem::path& bundleFolder) {
    return [bundleFolder](const platform::fileprovider::Domain& served) {
        return std::make_shared<extension::FileProviderExtension>(served,
                                                                  platform::foundation::Bundle(bundleFolder));
    };
}

} // namespace extension_test

#pragma once

#include "drivekit/connected_system.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/host/host.h"
#include "testserver/test_server.h"

#include <filesystem>

namespace extension_test {

inline constexpr const char* groupId = "group.test.ormvale";

// The fake server's system as the application records it when the user connects it.
drivekit::ConnectedSystem testSystemOf(testserver::TestServer& server);

// Connects the system as the application does, under the current home: fresh tokens in the secret
// store, the system in "systems.json" of the app group's container, and an Info.json naming the app
// group in the bundle folder.
void connectSystem(testserver::TestServer& server, const drivekit::ConnectedSystem& system,
                   const std::filesystem::path& bundleFolder);

// The system's File Provider domain.
platform::fileprovider::Domain domainOf(const drivekit::ConnectedSystem& system);

// Makes the real extension, from the bundle folder, for each domain a host serves.
platform::fileprovider::Host::ExtensionFactory
realExtensionFactory(const std::filesystem::path& bundleFolder);

} // namespace extension_test

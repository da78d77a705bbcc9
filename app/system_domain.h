#pragma once

#include "drivekit/connected_system.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/manager.h"

#include <optional>

namespace app {

// The File Provider domain of a connected system: its domain identifier and display name.
platform::fileprovider::Domain domainOf(const drivekit::ConnectedSystem& system);

// The manager of the system's domain; none while the domain is not registered.
std::optional<platform::fileprovider::Manager> managerOf(const drivekit::ConnectedSystem& system);

} // namespace app

#pragma once

#include "drivekit/connected_system.h"
#include "drivekit/connected_systems.h"
#include "platform/foundation/url.h"
#include "tests/platform/slow_relay.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace app_test {

// How long a transfer through the relay may take on a busy machine; a bound for a hung test only.
inline constexpr std::chrono::milliseconds slowTransferBound{90000};

// The saved system with its sync API reached through the relay: its downloads, and its uploads below
// the size that goes in parts, pass the relay's slow network.
inline drivekit::ConnectedSystem throughRelay(drivekit::ConnectedSystem system, const SlowRelay& relay,
                                              const std::filesystem::path& container) {
    system.discovery.apiBase =
        *platform::foundation::Url::parse("http://127.0.0.1:" + std::to_string(relay.port()) + "/api/");
    drivekit::ConnectedSystems(container).save(system);
    return system;
}

} // namespace app_test

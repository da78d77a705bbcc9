#include "drivekit/connected_system.h"
#include "drivekit/system_address.h"
#include "fuzz_target.h"
#include "platform/foundation/files.h"

using platform::foundation::Url;

// A system URL is its own normal form and names a domain whose identifier can name files.
FUZZ_TARGET(system_address) {
    std::optional<Url> system;
    try {
        system = drivekit::SystemAddress::normalise(input);
    } catch (const drivekit::SystemAddressError&) {
        return;
    }
    const auto& text = system->absoluteString();
    fuzz::require(text.ends_with("/") && system->path() == "/", "a system URL is the root of its host");
    fuzz::require(system->scheme() == "https" || system->scheme() == "http", "a system URL is a web address");
    fuzz::require(Url::parse(text) == system, "a system URL parses back as itself");
    fuzz::require(drivekit::SystemAddress::normalise(text) == *system, "a system URL is its own normal form");
    fuzz::require(
        platform::foundation::files::isPathComponent(drivekit::ConnectedSystem::domainIdFor(*system)),
        "a domain identifier is one path component");
}

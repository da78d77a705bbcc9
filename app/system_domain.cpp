#include "app/system_domain.h"

namespace app {

platform::fileprovider::Domain domainOf(const drivekit::ConnectedSystem& system) {
    return platform::fileprovider::Domain{platform::fileprovider::DomainIdentifier{system.domainId},
                                          system.displayName};
}

std::optional<platform::fileprovider::Manager> managerOf(const drivekit::ConnectedSystem& system) {
    return platform::fileprovider::Manager::forDomain(domainOf(system));
}

} // namespace app

#include "drivekit/connected_systems.h"
#include "fuzz_target.h"
#include "platform/foundation/files.h"

namespace files = platform::foundation::files;

// "systems.json": every system read names files inside the container and can be saved again as it is.
FUZZ_TARGET(connected_systems) {
    drivekit::ConnectedSystems store(fuzz::scratchFolder() / "container");
    files::createDirectories(store.directory());
    files::atomicWrite(store.directory() / "systems.json", input);
    auto systems = store.all();
    for (const auto& system : systems) {
        fuzz::require(files::isPathComponent(system.domainId), "a domain identifier is one path component");
        fuzz::require(store.indexFile(system.domainId).parent_path() == store.directory(),
                      "an index file lies in the container");
    }
    if (!systems.empty()) {
        store.save(systems.back());
        fuzz::require(store.find(systems.back().domainId) == systems.back(), "a saved system is found again");
    }
}

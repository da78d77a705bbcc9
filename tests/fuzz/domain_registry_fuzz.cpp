#include "fuzz_target.h"
#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/files.h"

namespace files = platform::foundation::files;
using namespace platform::fileprovider;

// "domains.json": every domain read can name its folders, and an addition keeps what was read.
FUZZ_TARGET(domain_registry) {
    const auto folder = fuzz::scratchFolder() / "fileprovider";
    files::createDirectories(folder);
    files::atomicWrite(folder / "domains.json", input);
    DomainRegistry registry(folder / "domains.json", folder / "domains.lock");
    auto domains = registry.domains();
    for (const auto& domain : domains) {
        fuzz::require(isValidPathComponent(domain.identifier.rawValue) &&
                          isValidPathComponent(folderNameOf(domain.displayName)),
                      "a registered domain's identifier and folder are single path components");
    }
    Domain added{DomainIdentifier{"fuzz.example"}, "Fuzz"};
    registry.add(added);
    auto after = registry.domains();
    fuzz::require(after.size() >= domains.size() && registry.domain(added.identifier) == added,
                  "an addition keeps the domains that were read");
}

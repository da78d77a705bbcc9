#pragma once

#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/domain_removal_mode.h"

#include <filesystem>
#include <optional>

namespace platform::fileprovider {

// Deletes a domain's store. With preserveDirtyUserData the items with local changes that the
// extension has not accepted (new files and folders, edited contents, items kept local after a
// refusal, renamed or moved files whose contents are here) first move into a new folder under
// locations::preservedFolder() named after the display name, at their paths below the root; the
// folder is answered, or none when there was nothing to keep. No domain may be served from the store
// meanwhile: the caller holds the host lock, or is the host and has stopped serving the domain.
std::optional<std::filesystem::path> removeDomainStore(const Domain& domain, DomainRemovalMode mode);

} // namespace platform::fileprovider

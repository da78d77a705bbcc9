#pragma once

namespace platform::fileprovider {

enum class DomainRemovalMode {
    removeAll = 0,
    // Items whose local changes the extension has not accepted are kept in a folder the removal
    // answers.
    preserveDirtyUserData = 1,
};

} // namespace platform::fileprovider

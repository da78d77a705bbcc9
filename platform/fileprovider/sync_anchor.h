#pragma once

#include <string>

namespace platform::fileprovider {

// A point in the change history of a domain, as bytes chosen by the extension.
struct SyncAnchor {
    std::string rawValue;

    bool operator==(const SyncAnchor&) const = default;
};

} // namespace platform::fileprovider

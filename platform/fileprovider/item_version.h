#pragma once

#include <string>

namespace platform::fileprovider {

// The version of an item as two byte strings: one that changes with the contents and one that
// changes with the other properties. The host compares them byte for byte and never reads them.
struct ItemVersion {
    std::string contentVersion;
    std::string metadataVersion;

    bool operator==(const ItemVersion&) const = default;
};

} // namespace platform::fileprovider

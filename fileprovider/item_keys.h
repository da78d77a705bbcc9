#pragma once

#include "platform/fileprovider/item_identifier.h"

#include <string>

namespace extension {

// The root container stands for the server key "root"; every other identifier is the key itself.
inline constexpr const char* rootKey = "root";

inline std::string keyFor(const platform::fileprovider::ItemIdentifier& identifier) {
    return identifier == platform::fileprovider::ItemIdentifier::rootContainer ? rootKey
                                                                               : identifier.rawValue;
}

inline platform::fileprovider::ItemIdentifier identifierFor(const std::string& key) {
    return key == rootKey ? platform::fileprovider::ItemIdentifier::rootContainer
                          : platform::fileprovider::ItemIdentifier{key};
}

} // namespace extension

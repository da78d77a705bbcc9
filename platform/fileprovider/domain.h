#pragma once

#include <compare>
#include <string>

namespace platform::fileprovider {

struct DomainIdentifier {
    std::string rawValue;

    auto operator<=>(const DomainIdentifier&) const = default;
};

// One location that the system shows and an extension object serves.
struct Domain {
    DomainIdentifier identifier;
    std::string displayName;

    bool operator==(const Domain&) const = default;
};

} // namespace platform::fileprovider

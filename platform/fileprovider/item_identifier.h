#pragma once

#include <compare>
#include <functional>
#include <string>

namespace platform::fileprovider {

// The identifier of an item: opaque text chosen by the extension, except for the three containers
// the system names itself.
struct ItemIdentifier {
    std::string rawValue;

    static const ItemIdentifier rootContainer;
    static const ItemIdentifier workingSet;
    static const ItemIdentifier trashContainer;

    auto operator<=>(const ItemIdentifier&) const = default;
};

inline const ItemIdentifier ItemIdentifier::rootContainer{"NSFileProviderRootContainerItemIdentifier"};
inline const ItemIdentifier ItemIdentifier::workingSet{"NSFileProviderWorkingSetContainerItemIdentifier"};
inline const ItemIdentifier ItemIdentifier::trashContainer{"NSFileProviderTrashContainerItemIdentifier"};

// The working set and the trash: containers the system names that are never items of the drive.
inline bool isSystemContainer(const ItemIdentifier& identifier) {
    return identifier == ItemIdentifier::workingSet || identifier == ItemIdentifier::trashContainer;
}

} // namespace platform::fileprovider

template <>
struct std::hash<platform::fileprovider::ItemIdentifier> {
    size_t operator()(const platform::fileprovider::ItemIdentifier& identifier) const noexcept {
        return std::hash<std::string>()(identifier.rawValue);
    }
};

#pragma once

#include "platform/fileprovider/option_set.h"

namespace platform::fileprovider {

// What the system may do with an item. For folders, reading means enumerating the contents and
// writing means adding sub-items.
class ItemCapabilities : public OptionSet<ItemCapabilities> {
public:
    using OptionSet::OptionSet;

    static const ItemCapabilities allowsReading;
    static const ItemCapabilities allowsWriting;
    static const ItemCapabilities allowsReparenting;
    static const ItemCapabilities allowsRenaming;
    static const ItemCapabilities allowsTrashing;
    static const ItemCapabilities allowsDeleting;
    static const ItemCapabilities allowsEvicting;
    static const ItemCapabilities allowsExcludingFromSync;
    static const ItemCapabilities allowsContentEnumerating;
    static const ItemCapabilities allowsAddingSubItems;
};

inline constexpr ItemCapabilities ItemCapabilities::allowsReading{1u << 0};
inline constexpr ItemCapabilities ItemCapabilities::allowsWriting{1u << 1};
inline constexpr ItemCapabilities ItemCapabilities::allowsReparenting{1u << 2};
inline constexpr ItemCapabilities ItemCapabilities::allowsRenaming{1u << 3};
inline constexpr ItemCapabilities ItemCapabilities::allowsTrashing{1u << 4};
inline constexpr ItemCapabilities ItemCapabilities::allowsDeleting{1u << 5};
inline constexpr ItemCapabilities ItemCapabilities::allowsEvicting{1u << 6};
inline constexpr ItemCapabilities ItemCapabilities::allowsExcludingFromSync{1u << 7};
inline constexpr ItemCapabilities ItemCapabilities::allowsContentEnumerating{1u << 0};
inline constexpr ItemCapabilities ItemCapabilities::allowsAddingSubItems{1u << 1};

} // namespace platform::fileprovider

#pragma once

#include "platform/fileprovider/option_set.h"

namespace platform::fileprovider {

// Which properties of an item a creation or modification carries.
class ItemFields : public OptionSet<ItemFields> {
public:
    using OptionSet::OptionSet;

    static const ItemFields contents;
    static const ItemFields filename;
    static const ItemFields parentItemIdentifier;
    static const ItemFields lastUsedDate;
    static const ItemFields tagData;
    static const ItemFields favoriteRank;
    static const ItemFields creationDate;
    static const ItemFields contentModificationDate;
    static const ItemFields fileSystemFlags;
    static const ItemFields extendedAttributes;
    static const ItemFields typeAndCreator;
};

inline constexpr ItemFields ItemFields::contents{1u << 0};
inline constexpr ItemFields ItemFields::filename{1u << 1};
inline constexpr ItemFields ItemFields::parentItemIdentifier{1u << 2};
inline constexpr ItemFields ItemFields::lastUsedDate{1u << 3};
inline constexpr ItemFields ItemFields::tagData{1u << 4};
inline constexpr ItemFields ItemFields::favoriteRank{1u << 5};
inline constexpr ItemFields ItemFields::creationDate{1u << 6};
inline constexpr ItemFields ItemFields::contentModificationDate{1u << 7};
inline constexpr ItemFields ItemFields::fileSystemFlags{1u << 8};
inline constexpr ItemFields ItemFields::extendedAttributes{1u << 9};
inline constexpr ItemFields ItemFields::typeAndCreator{1u << 10};

} // namespace platform::fileprovider

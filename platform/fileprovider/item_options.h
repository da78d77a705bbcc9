#pragma once

#include "platform/fileprovider/option_set.h"

namespace platform::fileprovider {

// Options of a creation: the item may already exist on the other side (a creation is tried again
// after an earlier attempt ended without an answer the host could keep).
class CreateItemOptions : public OptionSet<CreateItemOptions> {
public:
    using OptionSet::OptionSet;
    static const CreateItemOptions mayAlreadyExist;
    static const CreateItemOptions deletionConflicted;
};

inline constexpr CreateItemOptions CreateItemOptions::mayAlreadyExist{1u << 0};
inline constexpr CreateItemOptions CreateItemOptions::deletionConflicted{1u << 1};

class ModifyItemOptions : public OptionSet<ModifyItemOptions> {
public:
    using OptionSet::OptionSet;
    static const ModifyItemOptions mayAlreadyExist;
};

inline constexpr ModifyItemOptions ModifyItemOptions::mayAlreadyExist{1u << 0};

// Options of a deletion: a folder is deleted with everything below it.
class DeleteItemOptions : public OptionSet<DeleteItemOptions> {
public:
    using OptionSet::OptionSet;
    static const DeleteItemOptions recursive;
};

inline constexpr DeleteItemOptions DeleteItemOptions::recursive{1u << 0};

} // namespace platform::fileprovider

#pragma once

#include "platform/fileprovider/replica_item.h"

#include <string_view>

namespace platform::fileprovider {

// A desktop's trash keeps the deleted files of a volume in ".Trash/<uid>" or ".Trash-<uid>" at the
// volume's top. On a drive that folder would be on the server, in view of everyone who shares it, so
// the replica makes no such folder at the drive's root: the file manager then cannot move to its trash
// and offers to delete, which takes the item to the server's own trash.
bool isDesktopTrashFolder(ItemId parent, std::string_view name);

} // namespace platform::fileprovider

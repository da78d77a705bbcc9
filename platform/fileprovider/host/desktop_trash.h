#pragma once

#include <string_view>

namespace platform::fileprovider {

// A desktop's trash keeps the deleted files of a volume in ".Trash/<uid>" or ".Trash-<uid>" at the
// volume's top. On a drive that would be a folder on the server, in view of everyone who shares it, so
// the replica refuses these names at the drive's root: file managers then offer to delete instead,
// which takes the item to the server's own trash.
bool isDesktopTrashFolder(std::string_view name);

} // namespace platform::fileprovider

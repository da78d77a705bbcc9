#include "platform/fileprovider/host/desktop_trash.h"

#include <algorithm>

namespace platform::fileprovider {

bool isDesktopTrashFolder(ItemId parent, std::string_view name) {
    constexpr std::string_view shared = ".Trash";
    constexpr std::string_view perUser = ".Trash-";
    if (parent != rootItem) {
        return false;
    }
    if (name == shared) {
        return true;
    }
    if (!name.starts_with(perUser) || name.size() == perUser.size()) {
        return false;
    }
    auto uid = name.substr(perUser.size());
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace platform::fileprovider

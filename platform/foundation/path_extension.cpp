#include "platform/foundation/path_extension.h"

namespace platform::foundation {

std::string_view pathExtension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    auto extension = name.substr(dot + 1);
    if (extension.find_first_of(" /") != std::string_view::npos) {
        return {};
    }
    return extension;
}

} // namespace platform::foundation

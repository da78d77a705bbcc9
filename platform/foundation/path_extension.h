#pragma once

#include <string_view>

namespace platform::foundation {

// The text after the final "." of a file name, as the platform's path functions take it: empty when
// there is no dot, when the only dot opens the name (".bashrc"), when the name ends in ".", and when the
// text after the dot holds a space or a "/".
std::string_view pathExtension(std::string_view name);

} // namespace platform::foundation

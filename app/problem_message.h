#pragma once

#include <optional>
#include <string>

namespace app {

// The sentence an activity row shows for the error code and message stored with the entry: the
// program's own sentence for a known code (exact, case-sensitive), else the stored detail, which may
// itself be absent.
std::optional<std::string> problemMessage(const std::optional<std::string>& code,
                                          const std::optional<std::string>& detail);

} // namespace app

#pragma once

#include <optional>
#include <string_view>

namespace drivekit::AppVersion {

// True only when both texts read as versions and the first is lower. A version is up to three
// dot-separated whole numbers (empty components dropped, missing ones zero, a fourth ignored); a
// component with anything but an optional sign and digits makes the text unreadable.
bool isOlder(std::string_view version, std::optional<std::string_view> than);

} // namespace drivekit::AppVersion

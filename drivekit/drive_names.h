#pragma once

#include "platform/foundation/instant.h"

#include <string>
#include <string_view>

// The rules about file names that apply before anything reaches the server.
namespace drivekit::DriveNames {

// System clutter, lock files of other programs and temporary files; compared in lower case.
bool isIgnored(std::string_view name);
// Temporary files of editors and office programs, in any letter case.
bool isTemporary(std::string_view name);

// "<base> (<word> <device> <yyyy-MM-dd HH-mm>).<extension>": the date in `timeZone` (an IANA identifier
// such as "Europe/Berlin"; an unknown one counts as UTC), Gregorian with ASCII digits whatever the user's
// locale; the characters a file name elsewhere cannot hold are removed from the device name.
std::string conflictName(std::string_view name, std::string_view word, std::string_view device,
                         platform::foundation::Instant at, std::string_view timeZone);

} // namespace drivekit::DriveNames

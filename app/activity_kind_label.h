#pragma once

#include "drivekit/activity_entry.h"

#include <string>

namespace app {

// What happened, as an activity row names it in the user's language.
std::string label(drivekit::ActivityEntry::Kind kind);

} // namespace app

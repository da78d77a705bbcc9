#pragma once

#include "platform/fileprovider/sync_anchor.h"

#include <string>

namespace extension {

// A sync anchor holds the server's change cursor as UTF-8 bytes.
platform::fileprovider::SyncAnchor anchorFor(const std::string& cursor);
// The cursor an anchor holds; invalid UTF-8 sequences read as the replacement character.
std::string cursorOf(const platform::fileprovider::SyncAnchor& anchor);

} // namespace extension

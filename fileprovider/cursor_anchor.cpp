#include "fileprovider/cursor_anchor.h"

#include <unicode/unistr.h>

namespace extension {

platform::fileprovider::SyncAnchor anchorFor(const std::string& cursor) {
    return {cursor};
}

std::string cursorOf(const platform::fileprovider::SyncAnchor& anchor) {
    std::string text;
    icu::UnicodeString::fromUTF8(anchor.rawValue).toUTF8String(text);
    return text;
}

} // namespace extension

#pragma once

#include "platform/foundation/instant.h"

#include <cstdint>
#include <string>
#include <string_view>

// The texts are chosen anew on every call, so a change of the user's language shows at the next drawing.
namespace app {

// The German or the English text, by the language rule.
std::string localized(std::string_view german, std::string_view english);

// "just now" below 45 seconds (also for events in the future), else the locale's short named phrase.
std::string relativeTime(platform::foundation::Instant event, platform::foundation::Instant now);

std::string localizedPrefix(std::string_view text, std::string_view german, std::string_view english);
std::string syncedText(std::string_view phrase);
std::string versionText(std::string_view version);

// The singular only for exactly 1; 0 and negative counts take the plural.
std::string uploadingText(std::int64_t count);
std::string downloadingText(std::int64_t count);

std::string updateAvailableText(std::string_view version);

} // namespace app

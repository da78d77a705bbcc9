#pragma once

#include "platform/foundation/instant.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation::iso8601 {

// Internet date-time (RFC 3339): "2024-05-01T10:00:00Z" or with "+hh:mm"/"-hh:mm".
// `parse` takes no fraction of a second; `parseFractional` requires one ("10:00:00.250Z").
// Anything else (a space for "T", lower-case letters, missing zone, out-of-range fields) reads as none, and
// so does a time outside the range of an instant (before 1677-09-21 or after 2262-04-11).
std::optional<Instant> parse(std::string_view text);
std::optional<Instant> parseFractional(std::string_view text);

// UTC with "Z" and whole seconds; a fraction the instant carries is dropped. Every text written reads back.
std::string format(Instant instant);

} // namespace platform::foundation::iso8601

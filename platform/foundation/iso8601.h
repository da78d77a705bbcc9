#pragma once

#include "platform/foundation/instant.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation::iso8601 {

// Internet date-time (RFC 3339): "2024-05-01T10:00:00Z" or with "+hh:mm"/"-hh:mm".
// `parse` takes no fraction of a second; `parseFractional` requires one ("10:00:00.250Z").
// Anything else (a space for "T", lower-case letters, missing zone, out-of-range fields) reads as none.
// Every time from 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z reads exactly, fraction and all;
// an offset that takes it past either end reads as none.
std::optional<Instant> parse(std::string_view text);
std::optional<Instant> parseFractional(std::string_view text);

// UTC with "Z" and whole seconds; a fraction the instant carries is dropped. Every text written reads back:
// an instant outside the years 0000 to 9999 is written as the first or last second of that range.
std::string format(Instant instant);

} // namespace platform::foundation::iso8601

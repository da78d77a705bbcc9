#include "drivekit/app_version.h"
#include "fuzz_target.h"

// Two versions, one per line: never each older than the other, never older than themselves.
FUZZ_TARGET(app_version) {
    auto newline = input.find('\n');
    auto first = input.substr(0, newline);
    auto second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    using drivekit::AppVersion::isOlder;
    fuzz::require(!(isOlder(first, second) && isOlder(second, first)), "versions are ordered");
    fuzz::require(!isOlder(first, first), "a version is not older than itself");
    isOlder(first, std::nullopt);
}

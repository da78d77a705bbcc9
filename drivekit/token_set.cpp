#include "drivekit/token_set.h"

#include "drivekit/json.h"

#include <algorithm>

namespace drivekit {
namespace {

using platform::foundation::Instant;
using platform::foundation::referenceDateOffset;
using Seconds = std::chrono::duration<double>;

constexpr Instant referenceDate{referenceDateOffset};

double secondsSinceReferenceDate(Instant instant) {
    return std::chrono::duration_cast<Seconds>(instant - referenceDate).count();
}

// Checked as the number it is, before anything converts it.
Instant instantFromReferenceDate(const JsonReader& seconds) {
    if (!seconds.value().is_number()) {
        seconds.fail(DecodingError::Kind::typeMismatch, "expected a number");
    }
    double value = seconds.value().get<double>();
    if (!(value >= secondsSinceReferenceDate(TokenSet::earliestExpiry) &&
          value <= secondsSinceReferenceDate(TokenSet::latestExpiry))) {
        seconds.fail(DecodingError::Kind::dataCorrupted, "the time lies outside the supported range");
    }
    return referenceDate + std::chrono::round<std::chrono::nanoseconds>(Seconds(value));
}

} // namespace

Instant TokenSet::expiryAfter(Instant now, std::int64_t seconds) {
    now = std::clamp(now, earliestExpiry, latestExpiry);
    auto untilLatest = std::chrono::floor<std::chrono::seconds>(latestExpiry - now).count();
    auto sinceEarliest = std::chrono::floor<std::chrono::seconds>(now - earliestExpiry).count();
    if (seconds > untilLatest) {
        return latestExpiry;
    }
    if (seconds < -sinceEarliest) {
        return earliestExpiry;
    }
    return now + std::chrono::seconds(seconds);
}

bool TokenSet::needsRefresh(Instant now) const {
    return platform::foundation::saturatingDifference(expiresAt, now) <= refreshMargin;
}

std::string TokenSet::encode() const {
    nlohmann::json out = {{"accessToken", accessToken},
                          {"refreshToken", refreshToken},
                          {"expiresAt", secondsSinceReferenceDate(expiresAt)}};
    return Json::serialize(out);
}

TokenSet TokenSet::decode(std::string_view bytes) {
    auto value = Json::parse(bytes);
    JsonReader reader(value);
    reader.requireObject();
    return TokenSet{reader.requiredString("accessToken"), reader.requiredString("refreshToken"),
                    instantFromReferenceDate(reader.member("expiresAt"))};
}

} // namespace drivekit

#include "drivekit/token_set.h"

#include "drivekit/json.h"

#include <cmath>

namespace drivekit {
namespace {

using platform::foundation::Instant;
using platform::foundation::referenceDateOffset;
using Seconds = std::chrono::duration<double>;

constexpr Instant referenceDate{referenceDateOffset};

double secondsSinceReferenceDate(Instant instant) {
    return Seconds(instant - referenceDate).count();
}

Instant instantFromReferenceDate(const JsonReader& seconds) {
    if (!seconds.value().is_number()) {
        seconds.fail(DecodingError::Kind::typeMismatch, "expected a number");
    }
    double value = seconds.value().get<double>();
    // Instants count nanoseconds in 64 bits: about 292 years either side of 1970.
    double sinceEpoch = value + double(referenceDateOffset.count());
    if (!std::isfinite(value) || std::abs(sinceEpoch) > 9.2e9) {
        seconds.fail(DecodingError::Kind::dataCorrupted, "the time lies outside the supported range");
    }
    return referenceDate + std::chrono::round<std::chrono::nanoseconds>(Seconds(value));
}

} // namespace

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

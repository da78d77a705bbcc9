#include "drivekit/json.h"

#include "platform/foundation/iso8601.h"

namespace drivekit::Json {

std::optional<platform::foundation::Instant> parseTime(std::string_view text) {
    if (auto plain = platform::foundation::iso8601::parse(text)) {
        return plain;
    }
    return platform::foundation::iso8601::parseFractional(text);
}

std::string formatTime(platform::foundation::Instant instant) {
    return platform::foundation::iso8601::format(instant);
}

nlohmann::json parse(std::string_view bytes) {
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The data is not valid JSON.");
    }
    return value;
}

std::string serialize(const nlohmann::json& value) {
    return value.dump();
}

Refusal Refusal::decode(const JsonReader& body) {
    body.requireObject();
    return Refusal{body.optionalString("code"), body.optionalString("message")};
}

std::optional<Refusal> Refusal::read(std::string_view bytes) {
    try {
        auto value = parse(bytes);
        return decode(JsonReader(value));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace drivekit::Json

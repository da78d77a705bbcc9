#pragma once

#include "drivekit/json_reader.h"
#include "platform/foundation/instant.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace drivekit::Json {

// Internet date-time, first without and then with a fraction of a second.
std::optional<platform::foundation::Instant> parseTime(std::string_view text);
// UTC, "Z", whole seconds.
std::string formatTime(platform::foundation::Instant instant);

// Parses UTF-8 JSON text; anything else (an empty body among it) is a data-corrupted DecodingError.
nlohmann::json parse(std::string_view bytes);
// Compact UTF-8 JSON; a text that is not valid UTF-8 throws nlohmann::json::type_error.
std::string serialize(const nlohmann::json& value);

// The body of a successful answer: its payload sits in "data"; absent or null reads as none.
template <typename T>
struct Envelope {
    std::optional<T> data;

    static Envelope decode(const JsonReader& body) {
        Envelope envelope;
        if (auto member = body.optionalMember("data")) {
            envelope.data = T::decode(*member);
        }
        return envelope;
    }
    static Envelope decode(std::string_view bytes) {
        auto value = parse(bytes);
        return decode(JsonReader(value));
    }
};

// The body of a refused answer.
struct Refusal {
    std::optional<std::string> code;
    std::optional<std::string> message;

    static Refusal decode(const JsonReader& body);
    // None when the bytes are not a refusal body (not JSON, not an object, a member of the wrong type).
    static std::optional<Refusal> read(std::string_view bytes);
};

} // namespace drivekit::Json

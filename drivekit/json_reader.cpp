#include "drivekit/json_reader.h"

#include "drivekit/json.h"

#include <cmath>
#include <limits>

namespace drivekit {

std::string JsonReader::path() const {
    std::vector<const JsonReader*> chain;
    for (const JsonReader* step = this; step != nullptr; step = step->parent_) {
        chain.push_back(step);
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const JsonReader* step = *it;
        if (step->index_ != npos) {
            out += "[" + std::to_string(step->index_) + "]";
        } else if (step->parent_ != nullptr) {
            if (!out.empty()) {
                out += ".";
            }
            out += step->key_;
        }
    }
    return out;
}

void JsonReader::fail(DecodingError::Kind kind, std::string description) const {
    throw DecodingError(kind, path(), std::move(description));
}

const JsonReader& JsonReader::requireObject() const {
    if (!value_.is_object()) {
        fail(DecodingError::Kind::typeMismatch, "expected an object");
    }
    return *this;
}

std::optional<JsonReader> JsonReader::optionalMember(std::string_view key) const {
    requireObject();
    auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) {
        return std::nullopt;
    }
    return JsonReader(*found, this, key, npos);
}

JsonReader JsonReader::member(std::string_view key) const {
    requireObject();
    auto found = value_.find(key);
    if (found == value_.end()) {
        JsonReader(value_, this, key, npos).fail(DecodingError::Kind::keyNotFound, "no value for this key");
    }
    if (found->is_null()) {
        JsonReader(*found, this, key, npos).fail(DecodingError::Kind::valueNotFound, "the value is null");
    }
    return JsonReader(*found, this, key, npos);
}

std::string JsonReader::string() const {
    if (!value_.is_string()) {
        fail(DecodingError::Kind::typeMismatch, "expected a string");
    }
    return value_.get_ref<const std::string&>();
}

bool JsonReader::boolean() const {
    if (!value_.is_boolean()) {
        fail(DecodingError::Kind::typeMismatch, "expected a boolean");
    }
    return value_.get<bool>();
}

std::int64_t JsonReader::integer() const {
    if (value_.is_number_integer() && !value_.is_number_unsigned()) {
        return value_.get<std::int64_t>();
    }
    if (value_.is_number_unsigned()) {
        auto unsignedValue = value_.get<std::uint64_t>();
        if (unsignedValue <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::int64_t(unsignedValue);
        }
        fail(DecodingError::Kind::typeMismatch, "the number does not fit a 64-bit integer");
    }
    if (value_.is_number_float()) {
        double number = value_.get<double>();
        // 2^63 is the first double above the 64-bit range.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return std::int64_t(number);
        }
        fail(DecodingError::Kind::typeMismatch, "expected a whole number within 64 bits");
    }
    fail(DecodingError::Kind::typeMismatch, "expected a number");
}

platform::foundation::Instant JsonReader::instant() const {
    auto text = string();
    auto parsed = Json::parseTime(text);
    if (!parsed) {
        fail(DecodingError::Kind::dataCorrupted, "Not an ISO 8601 time: " + text);
    }
    return *parsed;
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    auto found = optionalMember(key);
    return found ? std::optional(found->string()) : std::nullopt;
}

std::optional<bool> JsonReader::optionalBool(std::string_view key) const {
    auto found = optionalMember(key);
    return found ? std::optional(found->boolean()) : std::nullopt;
}

std::optional<std::int64_t> JsonReader::optionalInteger(std::string_view key) const {
    auto found = optionalMember(key);
    return found ? std::optional(found->integer()) : std::nullopt;
}

std::optional<platform::foundation::Instant> JsonReader::optionalInstant(std::string_view key) const {
    auto found = optionalMember(key);
    return found ? std::optional(found->instant()) : std::nullopt;
}

} // namespace drivekit

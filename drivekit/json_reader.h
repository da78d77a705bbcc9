#pragma once

#include "drivekit/decoding_error.h"
#include "platform/foundation/instant.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivekit {

// Strict reading of a parsed JSON value: wrong JSON types fail, booleans are only true and false,
// integers are whole JSON numbers within 64 bits. Members are found by exact key; unknown ones are
// ignored. The coding path is only rendered when a failure needs it.
class JsonReader {
public:
    explicit JsonReader(const nlohmann::json& value) : value_(value) {}

    const nlohmann::json& value() const { return value_; }
    std::string path() const;

    // Fails with a type mismatch unless the value is an object.
    const JsonReader& requireObject() const;
    bool isNull() const { return value_.is_null(); }

    // None when absent or null; the reader of a member otherwise.
    std::optional<JsonReader> optionalMember(std::string_view key) const;
    // Fails as key not found when absent, value not found when null.
    JsonReader member(std::string_view key) const;

    std::string string() const;
    bool boolean() const;
    std::int64_t integer() const;
    platform::foundation::Instant instant() const;

    template <typename Read>
    auto array(Read read) const -> std::vector<decltype(read(std::declval<const JsonReader&>()))> {
        if (!value_.is_array()) {
            fail(DecodingError::Kind::typeMismatch, "expected an array");
        }
        std::vector<decltype(read(std::declval<const JsonReader&>()))> out;
        out.reserve(value_.size());
        for (std::size_t i = 0; i < value_.size(); ++i) {
            out.push_back(read(element(i)));
        }
        return out;
    }

    std::string requiredString(std::string_view key) const { return member(key).string(); }
    bool requiredBool(std::string_view key) const { return member(key).boolean(); }
    std::int64_t requiredInteger(std::string_view key) const { return member(key).integer(); }
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    std::optional<platform::foundation::Instant> optionalInstant(std::string_view key) const;

    [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;

private:
    JsonReader(const nlohmann::json& value, const JsonReader* parent, std::string_view key, std::size_t index)
        : value_(value), parent_(parent), key_(key), index_(index) {}
    JsonReader element(std::size_t index) const { return JsonReader(value_[index], this, {}, index); }

    const nlohmann::json& value_;
    const JsonReader* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = npos;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

} // namespace drivekit

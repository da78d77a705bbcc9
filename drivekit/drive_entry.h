#pragma once

#include "drivekit/json_reader.h"
#include "platform/foundation/instant.h"
#include "platform/foundation/url.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace drivekit {

// One file or collection as the server describes it; also the record kept in the index file.
struct DriveEntry {
    std::string key;
    std::string kind;
    std::string name;
    bool isCollection = false;
    bool fixed = false;
    bool canContain = false;
    std::optional<std::int64_t> size;
    std::optional<std::string> mime;
    std::optional<std::string> etag;
    std::optional<std::int64_t> version;
    bool readOnly = false;
    std::optional<platform::foundation::Instant> createdAt;
    std::optional<platform::foundation::Instant> modifiedAt;
    std::optional<platform::foundation::Url> webUrl;

    static DriveEntry decode(const JsonReader& reader);
    // Snake-case keys as on the wire; optional members left out when they hold nothing, never null.
    nlohmann::json encode() const;

    bool operator==(const DriveEntry& other) const = default;
};

} // namespace drivekit

template <>
struct std::hash<drivekit::DriveEntry> {
    std::size_t operator()(const drivekit::DriveEntry& entry) const noexcept;
};

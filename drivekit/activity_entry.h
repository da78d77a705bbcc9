#pragma once

#include "drivekit/json_reader.h"
#include "platform/foundation/instant.h"
#include "platform/foundation/uuid.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace drivekit {

// One line of the recent activity that the extension writes and the application shows.
struct ActivityEntry {
    // The raw values are the case names.
    enum class Kind {
        downloaded,
        downloadFailed,
        uploaded,
        newVersion,
        createdFolder,
        renamed,
        moved,
        trashed,
        refused,
        conflictCopy,
    };

    platform::foundation::Uuid id;
    std::string domainId;
    // Absent when the entry concerns no server item, such as a refused new file.
    std::optional<std::string> key;
    std::string name;
    Kind kind;
    platform::foundation::Instant at;
    std::optional<std::string> detail;
    std::optional<std::string> code;

    ActivityEntry(platform::foundation::Uuid id, std::string domainId, std::optional<std::string> key,
                  std::string name, Kind kind, platform::foundation::Instant at,
                  std::optional<std::string> detail, std::optional<std::string> code);

    // A download held back while the server scans the file is no reason to alarm the user.
    bool needsAttention() const;

    // Fails with a DecodingError for a missing member, a wrong type, an unknown kind or a malformed id.
    static ActivityEntry decode(const JsonReader& reader);
    // Absent optionals are left out, never written as null.
    nlohmann::json encode() const;

    bool operator==(const ActivityEntry& other) const = default;
};

std::string_view toString(ActivityEntry::Kind kind);
std::optional<ActivityEntry::Kind> activityKindFromString(std::string_view raw);

} // namespace drivekit

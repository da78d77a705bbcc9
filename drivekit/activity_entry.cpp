/*
 * Converts activity entries to and from JSON and decides which of them call for the user's
 * attention. Kinds are written and read through a single table, so the two directions cannot
 * disagree. Decoded and newly made entries pass through the same constructor, which cuts overlong
 * detail and code texts.
 */
#include "drivekit/activity_entry.h"

#include "drivekit/json.h"
#include "platform/foundation/printable_text.h"

#include <array>
#include <utility>

namespace drivekit {
namespace {

using Kind = ActivityEntry::Kind;

// A new kind needs a row here and a larger count. Without one it would be written as an empty
// name, which decode refuses. The names are what stored logs contain, so changing one makes older
// entries undecodable.
constexpr std::array<std::pair<Kind, std::string_view>, 10> kindNames{{
    {Kind::downloaded, "downloaded"},
    {Kind::downloadFailed, "downloadFailed"},
    {Kind::uploaded, "uploaded"},
    {Kind::newVersion, "newVersion"},
    {Kind::createdFolder, "createdFolder"},
    {Kind::renamed, "renamed"},
    {Kind::moved, "moved"},
    {Kind::trashed, "trashed"},
    {Kind::refused, "refused"},
    {Kind::conflictCopy, "conflictCopy"},
}};

constexpr std::string_view scanPendingCode = "file_scan_pending";

} // namespace

std::string_view toString(Kind kind) {
    for (const auto& [candidate, name] : kindNames) {
        if (candidate == kind) {
            return name;
        }
    }
    // Reached only by a kind that has no row in the table.
    return {};
}

std::optional<Kind> activityKindFromString(std::string_view raw) {
    for (const auto& [kind, name] : kindNames) {
        if (name == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

// The detail and code are the server's texts: a record that every change re-reads keeps them short.
static std::optional<std::string> shortened(std::optional<std::string> text) {
    // A text of exactly the limit is kept whole; only a longer one is cut.
    if (text && text->size() > platform::foundation::PrintableText::limit) {
        return platform::foundation::PrintableText::shortened(*text);
    }
    return text;
}

ActivityEntry::ActivityEntry(platform::foundation::Uuid id, std::string domainId,
                             std::optional<std::string> key, std::string name, Kind kind,
                             platform::foundation::Instant at, std::optional<std::string> detail,
                             std::optional<std::string> code)
    : id(id), domainId(std::move(domainId)), key(std::move(key)), name(std::move(name)), kind(kind), at(at),
      detail(shortened(std::move(detail))), code(shortened(std::move(code))) {}

bool ActivityEntry::needsAttention() const {
    switch (kind) {
    case Kind::refused:
    case Kind::conflictCopy:
        return true;
    case Kind::downloadFailed:
        // A failed download without a code also needs attention, since an absent code compares as
        // different from the scan code.
        return code != scanPendingCode;
    default:
        return false;
    }
}

ActivityEntry ActivityEntry::decode(const JsonReader& reader) {
    reader.requireObject();
    auto idReader = reader.member("id");
    auto id = platform::foundation::Uuid::parse(idReader.string());
    // The id is dereferenced further down, so this relies on fail not returning. The same holds
    // for the kind.
    if (!id) {
        idReader.fail(DecodingError::Kind::dataCorrupted, "Not a UUID.");
    }
    auto domainId = reader.requiredString("domainId");
    auto key = reader.optionalString("key");
    auto name = reader.requiredString("name");
    auto kindReader = reader.member("kind");
    auto kind = activityKindFromString(kindReader.string());
    if (!kind) {
        kindReader.fail(DecodingError::Kind::dataCorrupted, "Not a kind of activity.");
    }
    auto at = reader.member("at").instant();
    // The detail and code are shortened again by the constructor, so long texts already in a file
    // are cut on reading.
    return ActivityEntry(*id, std::move(domainId), std::move(key), std::move(name), *kind, at,
                         reader.optionalString("detail"), reader.optionalString("code"));
}

nlohmann::json ActivityEntry::encode() const {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = id.uuidString();
    out["domainId"] = domainId;
    if (key) {
        out["key"] = *key;
    }
    out["name"] = name;
    out["kind"] = toString(kind);
    out["at"] = Json::formatTime(at);
    if (detail) {
        out["detail"] = *detail;
    }
    if (code) {
        out["code"] = *code;
    }
    return out;
}

} // namespace drivekit

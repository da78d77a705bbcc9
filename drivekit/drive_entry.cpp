#include "drivekit/drive_entry.h"

#include "drivekit/json.h"

namespace drivekit {

DriveEntry DriveEntry::decode(const JsonReader& reader) {
    reader.requireObject();
    DriveEntry entry;
    entry.key = reader.requiredString("key");
    entry.kind = reader.requiredString("kind");
    entry.name = reader.requiredString("name");
    entry.isCollection = reader.requiredBool("is_collection");
    entry.fixed = reader.optionalBool("fixed").value_or(false);
    entry.canContain = reader.optionalBool("can_contain").value_or(false);
    entry.size = reader.optionalInteger("size");
    entry.mime = reader.optionalString("mime");
    entry.etag = reader.optionalString("etag");
    entry.version = reader.optionalInteger("version");
    entry.readOnly = reader.optionalBool("read_only").value_or(false);
    entry.createdAt = reader.optionalInstant("created_at");
    entry.modifiedAt = reader.optionalInstant("modified_at");
    if (auto webUrl = reader.optionalString("web_url")) {
        entry.webUrl = platform::foundation::Url::parse(*webUrl);
    }
    return entry;
}

nlohmann::json DriveEntry::encode() const {
    nlohmann::json out = nlohmann::json::object();
    out["key"] = key;
    out["kind"] = kind;
    out["name"] = name;
    out["is_collection"] = isCollection;
    out["fixed"] = fixed;
    out["can_contain"] = canContain;
    if (size) {
        out["size"] = *size;
    }
    if (mime) {
        out["mime"] = *mime;
    }
    if (etag) {
        out["etag"] = *etag;
    }
    if (version) {
        out["version"] = *version;
    }
    out["read_only"] = readOnly;
    if (createdAt) {
        out["created_at"] = Json::formatTime(*createdAt);
    }
    if (modifiedAt) {
        out["modified_at"] = Json::formatTime(*modifiedAt);
    }
    if (webUrl) {
        out["web_url"] = webUrl->absoluteString();
    }
    return out;
}

} // namespace drivekit

namespace {

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Both halves of the wide count, so that far dates do not all hash alike.
void combineInstant(std::size_t& seed, platform::foundation::Instant instant) {
    auto count = instant.time_since_epoch().count().wide();
    combine(seed, std::hash<std::uint64_t>{}(std::uint64_t(count)));
    combine(seed, std::hash<std::uint64_t>{}(std::uint64_t(count >> 64)));
}

template <typename T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
    combine(seed, value.has_value());
    if (value) {
        combine(seed, std::hash<T>{}(*value));
    }
}

} // namespace

std::size_t std::hash<drivekit::DriveEntry>::operator()(const drivekit::DriveEntry& entry) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<std::string>{}(entry.key));
    combine(seed, std::hash<std::string>{}(entry.kind));
    combine(seed, std::hash<std::string>{}(entry.name));
    combine(seed, entry.isCollection);
    combine(seed, entry.fixed);
    combine(seed, entry.canContain);
    combineOptional(seed, entry.size);
    combineOptional(seed, entry.mime);
    combineOptional(seed, entry.etag);
    combineOptional(seed, entry.version);
    combine(seed, entry.readOnly);
    combine(seed, entry.createdAt.has_value());
    if (entry.createdAt) {
        combineInstant(seed, *entry.createdAt);
    }
    combine(seed, entry.modifiedAt.has_value());
    if (entry.modifiedAt) {
        combineInstant(seed, *entry.modifiedAt);
    }
    combine(seed, entry.webUrl.has_value());
    if (entry.webUrl) {
        combine(seed, std::hash<std::string>{}(entry.webUrl->absoluteString()));
    }
    return seed;
}

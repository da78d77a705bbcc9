#pragma once

#include "drivekit/activity_entry.h"
#include "fileprovider/domain_context.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace extension {

// Files of this size and more travel in parts.
inline constexpr std::int64_t chunkedUploadThreshold = 52428800;

// The file's size, none when it cannot be read.
std::optional<std::int64_t> localSize(const std::filesystem::path& file);
bool goesInParts(const std::optional<std::int64_t>& size);

void appendActivity(const DomainContext& context, drivekit::ActivityEntry::Kind kind,
                    std::optional<std::string> key, std::string name,
                    std::optional<std::string> detail = std::nullopt,
                    std::optional<std::string> code = std::nullopt);

} // namespace extension

#include "fileprovider/write_support.h"

#include "platform/foundation/uuid.h"

#include <chrono>
#include <system_error>

namespace extension {

std::optional<std::int64_t> localSize(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
}

bool goesInParts(const std::optional<std::int64_t>& size) {
    return size && *size >= chunkedUploadThreshold;
}

void appendActivity(const DomainContext& context, drivekit::ActivityEntry::Kind kind,
                    std::optional<std::string> key, std::string name, std::optional<std::string> detail,
                    std::optional<std::string> code) {
    context.activity.append(drivekit::ActivityEntry(
        platform::foundation::Uuid::random(), context.system.domainId, std::move(key), std::move(name), kind,
        std::chrono::system_clock::now(), std::move(detail), std::move(code)));
}

} // namespace extension

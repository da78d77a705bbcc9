#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testserver {

// What the fake drive tells clients about itself, and the sizes it works in.
struct DriveSettings {
    std::string userName = "Test User";
    std::int64_t maxUploadBytes = std::int64_t(16) * 1024 * 1024 * 1024;
    std::int64_t directUploadFromBytes = 52428800;
    std::int64_t partBytes = 8 * 1024 * 1024; // chunked upload part size
    std::size_t changesPageSize = 100;        // most collection keys per change page
    // Faults of the change feed: every page says there is more, under a cursor never handed out before;
    // and every page is answered this late.
    bool endlessFeed = false;
    std::chrono::milliseconds changesDelay{0};
};

} // namespace testserver

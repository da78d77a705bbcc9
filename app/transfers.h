#pragma once

#include <cstdint>

namespace app {

// The uploads and downloads running in all connected systems.
struct Transfers {
    std::int64_t uploading = 0;
    std::int64_t downloading = 0;
    // Completed units over total units of all running transfers; 0.0 when there is no total.
    double fraction = 0.0;

    bool operator==(const Transfers& other) const = default;
};

} // namespace app

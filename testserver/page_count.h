#pragma once

#include <cstdint>

namespace testserver {

// How many pages of `perPage` (at least 1) items hold `count` items; rounds up without overflowing.
inline std::int64_t pageCount(std::int64_t count, std::int64_t perPage) {
    return count / perPage + (count % perPage != 0 ? 1 : 0);
}

} // namespace testserver

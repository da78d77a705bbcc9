#pragma once

#include <cstdint>

namespace platform::fileprovider {

// When the contents of an item are downloaded.
enum class ContentPolicy : std::uint8_t {
    inherited = 0,
    downloadLazily = 1,
    downloadLazilyAndEvictOnRemoteUpdate = 2,
    downloadEagerlyAndKeepDownloaded = 3,
};

} // namespace platform::fileprovider

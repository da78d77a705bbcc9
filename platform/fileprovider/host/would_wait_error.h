#pragma once

#include <stdexcept>

namespace platform::fileprovider {

// Whether a call of the replica may wait for the extension (a first listing, a download). A caller that
// must answer at once refuses, and learns from WouldWaitError that the call has to be made again where
// waiting is allowed.
enum class Waiting { allowed, refused };

// The call was made with waiting refused and would have had to wait for the extension; nothing was
// changed.
class WouldWaitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform::fileprovider

#pragma once

#include <stdexcept>

namespace platform::fileprovider {

// The answer of an extension call did not come within the host's bounded wait.
class ExtensionTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform::fileprovider

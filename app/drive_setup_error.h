#pragma once

#include <stdexcept>
#include <string>

namespace app {

// The drive of a system whose sign-in succeeded could not be set up on this computer: its record could
// not be saved or its domain was refused. Carries the cause's description, for the log.
class DriveSetupError : public std::runtime_error {
public:
    explicit DriveSetupError(const std::string& cause) : std::runtime_error(cause) {}
};

} // namespace app

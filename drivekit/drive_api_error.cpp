#include "drivekit/drive_api_error.h"

namespace drivekit {

DriveAPIError::DriveAPIError(std::int64_t status, std::optional<std::string> code, std::string message)
    : status(status), code(std::move(code)), message(std::move(message)) {}

bool DriveAPIError::isTransient() const {
    return status > 499 || status == 408 || status == 429 || code == "account_on_hold";
}

std::string DriveAPIError::description() const {
    return std::to_string(status) + " " + code.value_or("-") + ": " + message;
}

const char* DriveAPIError::what() const noexcept {
    try {
        rendered_ = description();
    } catch (...) {
        return "DriveAPIError";
    }
    return rendered_.c_str();
}

DriveAPIError DriveAPIError::noData() {
    return DriveAPIError(200, std::nullopt, "The answer carried no data.");
}

DriveAPIError DriveAPIError::noEntry() {
    return DriveAPIError(200, std::nullopt, "The answer carried no entry.");
}

} // namespace drivekit

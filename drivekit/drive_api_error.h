#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace drivekit {

// A refused or unusable server answer. `status` is the HTTP status; 200 when a successful answer
// lacked its payload; 0 when the failure was found without an HTTP answer.
class DriveAPIError : public std::exception {
public:
    DriveAPIError(std::int64_t status, std::optional<std::string> code, std::string message);

    std::int64_t status;
    std::optional<std::string> code;
    std::string message;

    bool isVersionConflict() const { return code == "version_conflict"; }
    bool isNotFound() const { return status == 404; }
    bool isTransient() const;
    // "409 version_conflict: ..." or "500 -: The server answered 500."
    std::string description() const;
    const char* what() const noexcept override;

    static DriveAPIError noData();
    static DriveAPIError noEntry();

private:
    mutable std::string rendered_;
};

} // namespace drivekit

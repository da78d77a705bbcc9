#pragma once

#include <cstdint>
#include <stdexcept>

namespace platform::security {

// The keychain's status codes for the failures our callers tell apart.
enum class KeychainStatus : std::int32_t {
    itemNotFound = -25300,
    duplicateItem = -25299,
    param = -50,
    io = -36,
};

// A failed keychain call. The message names the operation and the status only: item data, and the
// account it belongs to, never appear in it.
class KeychainError : public std::runtime_error {
public:
    KeychainError(KeychainStatus status, const char* operation);

    KeychainStatus status() const { return status_; }
    std::int32_t code() const { return static_cast<std::int32_t>(status_); }

private:
    KeychainStatus status_;
};

} // namespace platform::security

#include "platform/security/keychain_error.h"

#include <string>

namespace platform::security {
namespace {

const char* describe(KeychainStatus status) {
    switch (status) {
    case KeychainStatus::itemNotFound:
        return "the item could not be found";
    case KeychainStatus::duplicateItem:
        return "the item already exists";
    case KeychainStatus::param:
        return "a parameter is not valid";
    case KeychainStatus::io:
        return "the keychain could not be read or written";
    }
    return "unknown status";
}

} // namespace

KeychainError::KeychainError(KeychainStatus status, const char* operation)
    : std::runtime_error(std::string("keychain ") + operation + " failed (" +
                         std::to_string(static_cast<std::int32_t>(status)) + "): " + describe(status)),
      status_(status) {}

} // namespace platform::security

#include "drivekit/system_address_error.h"

namespace drivekit {

const char* SystemAddressError::what() const noexcept {
    switch (case_) {
    case Case::empty:
        return "empty";
    case Case::notAWebAddress:
        return "notAWebAddress";
    }
    return "notAWebAddress";
}

} // namespace drivekit

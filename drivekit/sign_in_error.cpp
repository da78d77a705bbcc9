#include "drivekit/sign_in_error.h"

namespace drivekit {

SignInError SignInError::driveDisabled() {
    return SignInError("drive_disabled", "The desktop drive is switched off for this company.");
}

SignInError SignInError::stateMismatch() {
    return SignInError("state_mismatch", "The answer did not belong to this sign-in.");
}

SignInError SignInError::noCode() {
    return SignInError("no_code", "The sign-in answered without a code.");
}

} // namespace drivekit

#pragma once

#include <stdexcept>

namespace app {

// The user closed the sign-in window before the browser came back: nothing failed, nothing to show.
class SignInCancelledError : public std::runtime_error {
public:
    SignInCancelledError() : std::runtime_error("the sign-in was cancelled") {}
};

} // namespace app

#pragma once

#include <exception>

namespace drivekit {

// No usable tokens remain for a system, or the server refused the authorisation even after a forced
// refresh: the user must sign in again.
class SignedOutError : public std::exception {
public:
    const char* what() const noexcept override { return "signed out"; }
};

} // namespace drivekit

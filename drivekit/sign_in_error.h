#pragma once

#include <exception>
#include <string>

namespace drivekit {

// A failed browser sign-in or token request: a short machine code and an English sentence for the user.
class SignInError : public std::exception {
public:
    SignInError(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}

    std::string code;
    std::string message;

    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const SignInError& other) const { return code == other.code && message == other.message; }

    static SignInError driveDisabled();
    static SignInError stateMismatch();
    static SignInError noCode();
};

} // namespace drivekit

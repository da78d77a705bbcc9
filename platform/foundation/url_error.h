#pragma once

#include <stdexcept>
#include <string>

namespace platform::foundation {

// A failure of the URL session: the request never got an HTTP answer.
class UrlError : public std::runtime_error {
public:
    enum class Code { timedOut, cannotConnect, cancelled, bodyTooLarge, other };

    UrlError(Code code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

} // namespace platform::foundation

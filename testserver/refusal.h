#pragma once

#include <stdexcept>
#include <string>

namespace testserver {

// A request the server refuses; answered as {"code": code, "message": message} with the status.
class Refusal : public std::runtime_error {
public:
    Refusal(int status, std::string code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}

    int status() const { return status_; }
    const std::string& code() const { return code_; }

private:
    int status_;
    std::string code_;
};

} // namespace testserver

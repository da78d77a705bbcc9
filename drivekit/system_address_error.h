#pragma once

#include <exception>

namespace drivekit {

// Why a typed address does not name a system.
class SystemAddressError : public std::exception {
public:
    enum class Case {
        // Nothing is left after trimming blanks and trailing "/".
        empty,
        // Not a URL, not http or https, no host, or a host that is not a plain DNS name or IP literal.
        notAWebAddress,
    };

    explicit SystemAddressError(Case which) : case_(which) {}

    Case which() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const SystemAddressError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace drivekit

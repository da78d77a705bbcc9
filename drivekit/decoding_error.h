#pragma once

#include <stdexcept>
#include <string>

namespace drivekit {

// A JSON answer or file that does not read as the expected record. The description names the path
// and the kind of failure; it never quotes the body, which may hold tokens.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

    DecodingError(Kind kind, std::string path, std::string description);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }

private:
    Kind kind_;
    std::string path_;
    std::string description_;
};

std::string toString(DecodingError::Kind kind);

} // namespace drivekit

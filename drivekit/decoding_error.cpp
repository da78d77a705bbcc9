#include "drivekit/decoding_error.h"

namespace drivekit {
namespace {

std::string render(DecodingError::Kind kind, const std::string& path, const std::string& description) {
    std::string text = toString(kind);
    text += " at ";
    text += path.empty() ? std::string("the top level") : path;
    if (!description.empty()) {
        text += ": " + description;
    }
    return text;
}

} // namespace

DecodingError::DecodingError(Kind kind, std::string path, std::string description)
    : std::runtime_error(render(kind, path, description)), kind_(kind), path_(std::move(path)),
      description_(std::move(description)) {}

std::string toString(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::dataCorrupted:
        return "data corrupted";
    case DecodingError::Kind::keyNotFound:
        return "key not found";
    case DecodingError::Kind::valueNotFound:
        return "value not found";
    case DecodingError::Kind::typeMismatch:
        return "type mismatch";
    }
    return "decoding failed";
}

} // namespace drivekit

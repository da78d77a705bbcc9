#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::fileprovider {

// A name that is to become one component of a local path is not "", "." or "..", and holds neither
// "/" nor NUL.
bool isValidPathComponent(std::string_view name);

// The longest name, in bytes, that a local file system takes and that the mount's statfs announces:
// programs size their buffers by it, so a longer name could neither be copied out of the drive nor
// into another folder.
inline constexpr std::size_t longestPathComponent = 255;

// Whether the name is at most longestPathComponent bytes long.
bool fitsPathComponent(std::string_view name);
// Throws std::system_error filename_too_long (ENAMETOOLONG) for a longer name.
void requireFitsPathComponent(std::string_view name);

// The name cut (on a character boundary) so that it and the ending together fit a path component.
std::string cutToFit(std::string_view name, std::size_t endingSize);

// The folder a domain's display name is shown as: each "/" becomes the division slash "∕", which looks
// the same, and NUL is left out, so that "Nord/Süd" is one folder. "", "." and ".." stay as they are and
// are no path component. A name longer than a folder name may be (255 bytes) is cut on a character
// boundary and ends in "…" and a short hash of the whole name, so that two long names that begin alike
// still name two folders.
std::string folderNameOf(std::string_view displayName);

bool isValidUtf8(std::string_view text);

// The name for a log line, with control characters and backslashes escaped so that a name cannot
// forge or break a line.
std::string printableName(std::string_view name);

// A name from outside that the host refuses to turn into a path component.
class InvalidNameError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace platform::fileprovider

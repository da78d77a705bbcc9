#pragma once

#include <filesystem>
#include <stdexcept>

namespace platform::authsession {

// The running instance's folder or socket cannot be used safely, or the running instance did not answer.
class HandoverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The private folder of the application's running instance, which holds its socket and lock file.
namespace instanceFolder {

// $XDG_RUNTIME_DIR/<application folder>, or, without that variable, "<application folder>-<uid>" in
// the system's temporary folder.
std::filesystem::path standard();

// Makes the folder (0700) when it is missing and answers it, after lstat has found it to be a folder of
// this user and no symbolic link; a mode that lets others in is narrowed to 0700. Anything else throws
// HandoverError, as another user could then reach or replace the socket.
std::filesystem::path prepare(const std::filesystem::path& folder);

} // namespace instanceFolder

} // namespace platform::authsession

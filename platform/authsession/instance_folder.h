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

// The folder to use: standard() prepared; when that is taken (another user's, a link, no folder) and
// it lies in the temporary folder, a private folder of ours beside it, "<standard name>.XXXXXX": one a
// previous start made if any, else a new one made by mkdtemp and checked as prepare() checks. The
// change is logged. Throws HandoverError when no safe folder can be had.
std::filesystem::path chosen();

} // namespace instanceFolder

} // namespace platform::authsession

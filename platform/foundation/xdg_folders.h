#pragma once

#include <filesystem>
#include <stdexcept>

// The folders of the XDG base directory specification that this application uses, one way for every
// caller: an XDG variable counts only when it holds an absolute path; without it, HOME must.
namespace platform::foundation {

// Neither the XDG variable nor HOME names an absolute folder.
class XdgFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace xdg {

// $XDG_DATA_HOME, else $HOME/.local/share. Throws XdgFolderError.
std::filesystem::path dataHome();

// This application's folder there, named by the build. Throws XdgFolderError.
std::filesystem::path applicationDataFolder();

} // namespace xdg

} // namespace platform::foundation

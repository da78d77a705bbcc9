#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::appkit {

class DefaultHandlerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program the desktop starts for URLs of a scheme or files of a type, as xdg-utils and GIO find it:
// a desktop entry in $XDG_DATA_HOME/applications named as the default in mimeapps.list.
namespace defaultHandler {

// "x-scheme-handler/<scheme>", the type under which the desktop files a URL scheme.
std::string schemeType(std::string_view scheme);

// Writes the desktop entry `desktopFileName` ("….desktop") so that `program` is started with the URL
// as its argument ("Exec=<program> %u") for the `types`, and makes it their default with xdg-mime.
// Throws DefaultHandlerError when the entry cannot be written or xdg-mime fails.
void install(const std::string& desktopFileName, const std::string& name,
             const std::filesystem::path& program, const std::vector<std::string>& types);

} // namespace defaultHandler

} // namespace platform::appkit

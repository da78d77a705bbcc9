#include "platform/appkit/default_handler.h"

#include "platform/appkit/child_process.h"
#include "platform/foundation/desktop_entry.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"

#include <algorithm>

namespace platform::appkit::defaultHandler {
namespace {

namespace fs = std::filesystem;

bool isDesktopFileName(const std::string& name) {
    return name.size() > 8 && name.ends_with(".desktop") && name.find('/') == std::string::npos &&
           name.front() != '.' && name.front() != '-';
}

// Types such as "text/html" or "x-scheme-handler/https": never an option of xdg-mime, never two lines.
bool isType(const std::string& type) {
    return !type.empty() && type.front() != '-' && type.find('/') != std::string::npos &&
           type.find_first_of(" ;\n\t\r") == std::string::npos;
}

} // namespace

std::string schemeType(std::string_view scheme) {
    return "x-scheme-handler/" + std::string(scheme);
}

void install(const std::string& desktopFileName, const std::string& name, const fs::path& program,
             const std::vector<std::string>& types, const std::optional<MenuEntry>& menu) {
    std::filesystem::path data;
    try {
        data = foundation::xdgDataHome();
    } catch (const foundation::XdgFolderError&) {
        throw DefaultHandlerError("There is no data folder for the desktop entry.");
    }
    if (!isDesktopFileName(desktopFileName) || !program.is_absolute() || types.empty() ||
        !std::all_of(types.begin(), types.end(), isType)) {
        throw DefaultHandlerError("A default handler needs a desktop file name, an absolute program path and "
                                  "the types it handles.");
    }
    std::string typeList;
    for (const auto& type : types) {
        typeList += type + ";";
    }
    foundation::DesktopEntry entry;
    try {
        entry.set("Type", "Application");
        entry.set("Name", name);
        entry.set("Exec", foundation::DesktopEntry::execLine({program.string()}, "%u"));
        entry.set("MimeType", typeList);
        if (menu) {
            entry.set("Icon", menu->icon);
            entry.set("Categories", menu->categories);
        } else {
            entry.set("NoDisplay", "true");
        }
        entry.set("Terminal", "false");
    } catch (const std::invalid_argument& error) {
        throw DefaultHandlerError(error.what());
    }
    auto file = data / "applications" / desktopFileName;
    try {
        if (foundation::files::readFileIfExists(file) != entry.text()) {
            foundation::files::createDirectories(file.parent_path(), 0700);
            foundation::files::atomicWrite(file, entry.text(), 0600);
        }
    } catch (const fs::filesystem_error& error) {
        throw DefaultHandlerError(std::string("The desktop entry cannot be written: ") + error.what());
    }
    std::vector<std::string> command{"xdg-mime", "default", desktopFileName};
    command.insert(command.end(), types.begin(), types.end());
    if (!runProgram(command)) {
        throw DefaultHandlerError("xdg-mime could not make the entry the default handler.");
    }
}

} // namespace platform::appkit::defaultHandler

#include "platform/fileprovider/context_menus.h"

#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace platform::fileprovider::context_menus {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

fs::path dolphinFolder() {
    return foundation::xdgDataHome() / "kio" / "servicemenus";
}
fs::path nautilusFolder() {
    return foundation::xdgDataHome() / "nautilus" / "scripts";
}
fs::path nemoFolder() {
    return foundation::xdgDataHome() / "nemo" / "actions";
}

// Text that goes into a menu file as it is: no line breaks or other control characters that could
// start another key, and no "%" that a file manager would take for a field code.
bool isPlainText(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '%';
    });
}

// One argument of a desktop entry's Exec key: quoted as the desktop entry rules say, then escaped once
// more as every string value is.
std::string execArgument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return value;
}

// One word for the POSIX shell (Nautilus scripts) and for GLib's command-line parsing (Nemo).
std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string desktopValue(std::string_view text) {
    std::string value;
    for (char c : text) {
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return value;
}

std::string dolphinServiceMenu(const std::vector<ActionDeclaration>& actions, const fs::path& program) {
    std::string names;
    std::string sections;
    for (std::size_t index = 0; index < actions.size(); ++index) {
        std::string name = "action" + std::to_string(index + 1);
        names += name + ";";
        sections += "\n[Desktop Action " + name + "]\nName=" + desktopValue(actions[index].title) +
                    "\nExec=" + execArgument(program.string()) + " " +
                    execArgument(actions[index].identifier.rawValue) + " %F\n";
    }
    return "[Desktop Entry]\nType=Service\nMimeType=all/all;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
           "X-KDE-Protocols=file\nActions=" +
           names + "\n" + sections;
}

std::string nautilusScript(const ActionDeclaration& action, const fs::path& program) {
    return "#!/bin/sh\nexec " + singleQuoted(program.string()) + " " +
           singleQuoted(action.identifier.rawValue) + " \"$@\"\n";
}

// One item of a key file's list: a ";" inside it would end it.
std::string listItem(std::string_view text) {
    std::string item;
    for (char c : desktopValue(text)) {
        item += c == ';' ? std::string("\\;") : std::string(1, c);
    }
    return item;
}

// Nemo shows the action only when the command's check says every selected item lies in a drive; it runs
// the check, with the selection put in for %F, each time it opens the menu.
std::string nemoAction(const ActionDeclaration& action, const fs::path& program) {
    return "[Nemo Action]\nActive=true\nName=" + desktopValue(action.title) +
           "\nComment=" + desktopValue(action.title) + "\nExec=" + singleQuoted(program.string()) + " " +
           singleQuoted(action.identifier.rawValue) + " %F\nSelection=notnone\nExtensions=any;\n" +
           "Conditions=" + listItem("exec " + singleQuoted(program.string()) + " --check %F") + ";\n";
}

// Removes what the record names, as long as it lies in one of the three folders: a record changed by
// hand never makes the host delete anything else.
void removeRecorded() {
    auto text = files::readFileIfExists(locations::contextMenusRecord());
    if (!text) {
        return;
    }
    nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_array()) {
        return;
    }
    const fs::path folders[] = {dolphinFolder(), nautilusFolder(), nemoFolder()};
    for (const auto& entry : record) {
        if (!entry.is_string()) {
            continue;
        }
        fs::path file = entry.get<std::string>();
        if (std::find(std::begin(folders), std::end(folders), file.parent_path()) == std::end(folders)) {
            continue;
        }
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files::remove(file);
        }
    }
}

// Never over a file of the user's: what the host wrote before is gone by now.
void writeFile(const fs::path& file, const std::string& contents, std::vector<std::string>& written) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) {
        hostLog().error("left %{public}s alone: the file is not the host's", printableName(file.string()));
        return;
    }
    files::createDirectories(file.parent_path(), 0700);
    // Executable: Dolphin runs service menus from the user's folder only when they are.
    files::atomicWrite(file, contents, 0700);
    written.push_back(file.string());
}

} // namespace

void write(const std::vector<ActionDeclaration>& actions, const fs::path& actionProgram) {
    removeRecorded();
    std::vector<ActionDeclaration> usable;
    for (const auto& action : actions) {
        if (isPlainText(action.identifier.rawValue) && isPlainText(action.title) &&
            isValidPathComponent(action.title)) {
            usable.push_back(action);
        } else {
            hostLog().error("left out the action %{public}s from the context menus",
                            printableName(action.identifier.rawValue));
        }
    }
    std::vector<std::string> written;
    if (!usable.empty() && isPlainText(actionProgram.string())) {
        std::string application = locations::applicationFolderName();
        writeFile(dolphinFolder() / (application + ".desktop"), dolphinServiceMenu(usable, actionProgram),
                  written);
        for (std::size_t index = 0; index < usable.size(); ++index) {
            writeFile(nautilusFolder() / usable[index].title, nautilusScript(usable[index], actionProgram),
                      written);
            writeFile(nemoFolder() / (application + "-" + std::to_string(index + 1) + ".nemo_action"),
                      nemoAction(usable[index], actionProgram), written);
        }
    }
    locations::ensureFolder(locations::dataFolder());
    files::atomicWrite(locations::contextMenusRecord(), nlohmann::json(written).dump());
}

} // namespace platform::fileprovider::context_menus

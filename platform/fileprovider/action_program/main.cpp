// fileprovider-action: asks the running host to perform one of the extension's actions on the items at
// the paths (in the mounted domains), as the file managers' context menus do.
//
//     fileprovider-action ACTION PATH...
//     fileprovider-action --check PATH...
//
// ACTION is an action's identifier, or its last dot-separated part when only one action has it. The
// file manager starts it without a terminal, so what cannot be done is also told on the desktop, and a
// copied link is confirmed there. With --check it only answers whether every path lies in a mounted
// drive (0) or not (1), for the file managers that show an action only where it can be done.

#include "platform/fileprovider/action_program/desktop_notification.h"
#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/mount/mount_table.h"
#include "platform/foundation/host_information.h"

#include <iostream>

namespace {

namespace fs = std::filesystem;
namespace mount_table = platform::fileprovider::mount_table;

std::string localized(const char* german, const char* english) {
    return platform::foundation::prefersGerman() ? german : english;
}

fs::path absolutePath(const char* argument) {
    fs::path path = argument;
    return (path.is_absolute() ? path : fs::current_path() / path).lexically_normal();
}

bool allInsideDrives(const std::vector<fs::path>& paths) {
    auto mounts = mount_table::read();
    for (const auto& path : paths) {
        if (!mount_table::isInsideDrive(path, mounts)) {
            return false;
        }
    }
    return !paths.empty();
}

int fail(const std::string& reason) {
    std::cerr << "fileprovider-action: " << reason << "\n";
    notifyDesktop(localized("Die Aktion ist nicht möglich", "The action cannot be done"), reason);
    return 1;
}

bool isCopyLink(std::string_view action) {
    return action == "copyLink" || action.ends_with(".copyLink");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fileprovider-action ACTION PATH...\n"
                     "       fileprovider-action --check PATH...\n";
        return 2;
    }
    std::string action = argv[1];
    std::vector<fs::path> paths;
    try {
        for (int index = 2; index < argc; ++index) {
            paths.push_back(absolutePath(argv[index]));
        }
    } catch (const std::exception& error) {
        return action == "--check" ? 1 : fail(error.what());
    }
    if (action == "--check") {
        return allInsideDrives(paths) ? 0 : 1;
    }
    if (!allInsideDrives(paths)) {
        return fail(localized("Das geht nur mit Objekten in einem Ormvale-Laufwerk.",
                              "This works only on items in an Ormvale drive."));
    }
    nlohmann::json pathList = nlohmann::json::array();
    for (const auto& path : paths) {
        pathList.push_back(path.string());
    }
    try {
        auto answer = platform::fileprovider::host_channel::request(
            platform::fileprovider::locations::hostSocket(),
            {{"request", "performAction"}, {"action", action}, {"paths", pathList}});
        if (!answer) {
            return fail(localized("Ormvale Drive läuft nicht: bitte starten Sie die App.",
                                  "Ormvale Drive is not running: please start the app."));
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (isCopyLink(action)) {
        notifyDesktop(localized("Link kopiert", "Link copied"), paths.front().filename().string());
    }
    return 0;
}

// fileprovider-action: asks the running host to perform one of the extension's actions on the items at
// the paths (in the mounted domains), as the file managers' context menus do.
//
//     fileprovider-action ACTION PATH...
//
// ACTION is an action's identifier, or its last dot-separated part when only one action has it.

#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_locations.h"

#include <iostream>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 3) {
        std::cerr << "usage: fileprovider-action ACTION PATH...\n";
        return 2;
    }
    nlohmann::json paths = nlohmann::json::array();
    try {
        for (int index = 2; index < argc; ++index) {
            fs::path path = argv[index];
            paths.push_back(
                (path.is_absolute() ? path : fs::current_path() / path).lexically_normal().string());
        }
        auto answer = platform::fileprovider::host_channel::request(
            platform::fileprovider::locations::hostSocket(),
            {{"request", "performAction"}, {"action", argv[1]}, {"paths", paths}});
        if (!answer) {
            std::cerr << "fileprovider-action: no host serves the drives of this user\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "fileprovider-action: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

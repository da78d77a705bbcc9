// Asks a session for an access token, as the extension of another process would, and prints it.
// Arguments: system URL, discovery document file, refresh lock file. The tokens come from the keychain
// under $XDG_DATA_HOME.
#include "drivekit/drive_session.h"
#include "drivekit/keychain_token_store.h"
#include "platform/foundation/files.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: drive_session_probe SYSTEM DISCOVERY_FILE LOCK_FILE\n";
        return 2;
    }
    try {
        auto system = platform::foundation::Url::parse(argv[1]);
        if (!system) {
            std::cerr << "not a URL\n";
            return 2;
        }
        auto discovery = drivekit::DiscoveryDocument::decode(platform::foundation::files::readFile(argv[2]));
        platform::foundation::UrlSession http;
        auto now = [] { return platform::foundation::SystemClock::shared().now(); };
        drivekit::DriveSession session(*system, discovery, std::make_shared<drivekit::KeychainTokenStore>(),
                                       drivekit::SignIn(http, now), std::filesystem::path(argv[3]), now);
        std::cout << session.accessToken(false) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "failed: " << error.what() << "\n";
        return 1;
    }
}

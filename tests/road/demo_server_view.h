#pragma once

#include "drivekit/drive_entry.h"
#include "drivekit/sync_api.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace road_test {

// The demo system's drive as a second client sees it over the sync API: signed in through the
// system's own sign-in page ("Allow"), and again whenever the server stops taking its token.
class DemoServerView {
public:
    // `address`: the system address the demo printed, "http://127.0.0.1:PORT".
    explicit DemoServerView(const std::string& address);

    // Paths are relative to the drive's root, "Finance/Budget 2024.csv"; "" is the root.
    std::optional<drivekit::DriveEntry> entry(const std::string& path) const;
    std::vector<std::string> names(const std::string& folder) const;
    std::string contents(const std::string& path) const;

private:
    std::unique_ptr<drivekit::SyncAPI> api_;
};

} // namespace road_test

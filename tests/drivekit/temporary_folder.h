#pragma once

#include "platform/foundation/files.h"

#include <filesystem>

// A private folder under $TMPDIR for one test, removed with everything in it when the test ends.
class TemporaryFolder {
public:
    TemporaryFolder() : path_(platform::foundation::files::makeTemporaryDirectory("drivekit-test")) {}
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

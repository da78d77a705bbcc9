#include "test_environment.h"

#include "platform/fileprovider/mount/mount_folder.h"
#include "platform/fileprovider/mount/mount_table.h"
#include "platform/foundation/files.h"

#include <cstdlib>
#include <iostream>
#include <sys/stat.h>

namespace fileprovider_test {

namespace files = platform::foundation::files;

TemporaryEnvironment::TemporaryEnvironment() : folder_(files::makeTemporaryDirectory("fileprovider-test")) {
    const std::map<std::string, std::string> values = {
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", (folder_ / "data").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"TMPDIR", (folder_ / "tmp").string()},
    };
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        files::createDirectories(value, 0700);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

// The last resort of a test that failed before its own clean-up: a mount left in the folder would make
// the removal below reach into the drive, and would stay behind for every later test.
void TemporaryEnvironment::unmountWhatIsLeft() const {
    for (const auto& folder : platform::fileprovider::mount_table::fuseMountsWithin(folder_)) {
        std::cerr << "unmounting " << folder << ", which a test left mounted\n";
        if (!platform::fileprovider::mount_folder::unmount(folder, true)) {
            std::cerr << "cannot unmount " << folder << "\n";
        }
    }
}

TemporaryEnvironment::~TemporaryEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    unmountWhatIsLeft();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

} // namespace fileprovider_test

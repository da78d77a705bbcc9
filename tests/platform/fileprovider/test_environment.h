#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fileprovider_test {

// Points HOME, TMPDIR and the XDG folders at a fresh private folder while it lives, and puts the
// earlier values back afterwards. Whatever is still mounted in the folder when it goes is unmounted
// (lazily) before the folder is removed.
class TemporaryEnvironment {
public:
    TemporaryEnvironment();
    ~TemporaryEnvironment();
    TemporaryEnvironment(const TemporaryEnvironment&) = delete;
    TemporaryEnvironment& operator=(const TemporaryEnvironment&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    void unmountWhatIsLeft() const;

    std::filesystem::path folder_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// The permission bits of a file or folder.
unsigned modeOf(const std::filesystem::path& path);

} // namespace fileprovider_test

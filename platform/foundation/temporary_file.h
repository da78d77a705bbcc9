#pragma once

#include <filesystem>

namespace platform::foundation {

// A file that is removed when this object goes, unless the owner took it with release().
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Empty once released.
    const std::filesystem::path& path() const { return path_; }
    // The caller owns the file from now on (for example to rename it into place).
    std::filesystem::path release();

private:
    void removeFile() noexcept;
    std::filesystem::path path_;
};

} // namespace platform::foundation

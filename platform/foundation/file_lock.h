#pragma once

#include "platform/foundation/unique_fd.h"

#include <filesystem>
#include <optional>

namespace platform::foundation {

// An advisory lock (flock) on a lock file, held for the object's life. The file is created 0600 and
// opened without following a symbolic link.
class FileLock {
public:
    // Waits until the lock is free. Throws std::filesystem::filesystem_error when the file cannot be opened.
    static FileLock acquire(const std::filesystem::path& file);
    // None while another holder has it.
    static std::optional<FileLock> tryAcquire(const std::filesystem::path& file);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace platform::foundation

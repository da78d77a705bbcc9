#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The mounts this process sees, as the kernel lists them in /proc/self/mountinfo. Unlike a stat of the
// folder, which the kernel may answer from what it cached of a mount whose process has gone, the table
// says what is mounted where without asking the mount itself.
namespace platform::fileprovider::mount_table {

struct Mounted {
    std::filesystem::path folder;
    // "fuse.<subtype>", "fuse" or "fuseblk" for a FUSE file system.
    std::string type;

    bool isFuse() const;
};

// In the order they were made (a mount over another comes after it); empty when the table cannot be read.
std::vector<Mounted> read();

// Whether a FUSE file system is mounted on the folder itself.
bool isFuseMountPoint(const std::filesystem::path& folder);

// The FUSE file systems mounted on the folder or anywhere below it, the latest made first, so that
// unmounting them in this order takes a mount before the one it sits on.
std::vector<std::filesystem::path> fuseMountsWithin(const std::filesystem::path& folder);

} // namespace platform::fileprovider::mount_table

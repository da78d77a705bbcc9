#pragma once

#include <filesystem>
#include <optional>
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
    // One of this application's drives, as the host mounts them ("fuse.<application folder name>").
    bool isDrive() const;
};

// In the order they were made (a mount over another comes after it); empty when the table cannot be read.
std::vector<Mounted> read();

// The lines of a table in the format of /proc/self/mountinfo; lines it cannot read are left out.
std::vector<Mounted> parse(const std::string& table);

// The mount the absolute path lies on: the innermost that holds it, and of two on the same folder the
// later, which covers the other. None for a relative path.
std::optional<Mounted> holding(const std::filesystem::path& path, const std::vector<Mounted>& mounts);

// Whether the absolute path lies in a mounted drive, answered from the table alone, so that it never
// waits for a drive whose host hangs.
bool isInsideDrive(const std::filesystem::path& path, const std::vector<Mounted>& mounts);

// Whether a FUSE file system is mounted on the folder itself.
bool isFuseMountPoint(const std::filesystem::path& folder);

// The FUSE file systems mounted on the folder or anywhere below it, the latest made first, so that
// unmounting them in this order takes a mount before the one it sits on.
std::vector<std::filesystem::path> fuseMountsWithin(const std::filesystem::path& folder);

} // namespace platform::fileprovider::mount_table

#pragma once

#include <filesystem>

// The folders domains are mounted on, and the mounts an ended host left on them.
namespace platform::fileprovider::mount_folder {

// The folder to mount on: `wanted`, else the first of "wanted (2)", "wanted (3)", ... that can be used.
// A folder can be used when it is missing (then it is made, 0700, with missing parents 0700), or is an
// empty folder that is no mount point (then it is made private, 0700). A mount whose host ended is
// unmounted first; a folder with anything in it is never mounted over, and the choice is logged.
std::filesystem::path prepare(const std::filesystem::path& wanted);

// A FUSE mount whose file system process has gone: the mount table lists it on the folder, and the file
// system answers "transport endpoint is not connected". Never judged by cached attributes.
bool isStaleMount(const std::filesystem::path& folder);

// `fusermount3 -u` (with `-z` when lazy: detached at once, gone once nothing uses it), run with an
// argument vector. True when it succeeded.
bool unmount(const std::filesystem::path& folder, bool lazy);

// Removes the folder when it is empty, as a domain's folder is once its mount is gone.
void removeIfEmpty(const std::filesystem::path& folder);

} // namespace platform::fileprovider::mount_folder

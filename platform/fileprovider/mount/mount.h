#pragma once

#include "platform/fileprovider/mount/mount_operations.h"
#include "platform/fileprovider/host/replica.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform::fileprovider {

class InvalidationQueue;

// The mount could not be made: /dev/fuse cannot be opened, or the kernel refused the mount.
class MountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One replica mounted as a FUSE file system on a folder, for the user alone (no allow_other), checked by
// the kernel against the modes the replica gives (default_permissions), without set-user-ID programs or
// devices (nosuid, nodev). Requests are served by a pool of threads, so a slow download holds up no
// other call. Remote changes the replica applies are told to the kernel, which drops what it cached.
class Mount {
public:
    struct Settings {
        // Shown as the mounted file system's source in the mount table.
        std::string name;
        MountOperations::Settings operations;
        unsigned maximumThreads = 32;
        // How long an unmount waits for the calls under way before it cuts the connection, and again
        // before it leaves a mount that programs still hold files of.
        std::chrono::milliseconds unmountGrace{5000};
    };

    // Mounts on the folder, which must be an empty folder (see mount_folder::prepare). Throws MountError.
    Mount(std::filesystem::path folder, std::shared_ptr<Replica> replica, Settings settings);
    // Unmounts: the folder is detached at once; calls under way finish first. A mount that programs
    // still hold files of stays (detached) until they close them, unless the kernel lets the host cut
    // the connection.
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Returns once the kernel was told of every change the replica applied so far.
    void flushInvalidations();
    // Waits until no more than `stillOpen` of the files opened through the mount remain unreleased;
    // false when the timeout passed first.
    bool waitUntilReleased(std::chrono::milliseconds timeout, std::size_t stillOpen = 0);

private:
    struct Session;

    void unmountAndStop();

    std::filesystem::path folder_;
    std::shared_ptr<Replica> replica_;
    std::chrono::milliseconds unmountGrace_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<InvalidationQueue> invalidations_;
    std::thread loop_;
};

} // namespace platform::fileprovider

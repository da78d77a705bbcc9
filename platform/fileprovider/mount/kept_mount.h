#pragma once

#include "platform/fileprovider/mount/mount.h"
#include "platform/foundation/unique_fd.h"

#include <filesystem>
#include <memory>
#include <thread>

namespace platform::fileprovider {

// A mount the host keeps up for as long as this lives: when it goes from outside (the file manager's
// eject, `fusermount3 -u`), the replica is mounted again on the same folder, and that is logged. Only
// this object's own end unmounts it for good.
class KeptMount {
public:
    // Mounts as Mount does; throws MountError when the first mount fails.
    KeptMount(std::filesystem::path folder, std::shared_ptr<Replica> replica, Mount::Settings settings);
    // Stops keeping, then unmounts.
    ~KeptMount();
    KeptMount(const KeptMount&) = delete;
    KeptMount& operator=(const KeptMount&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    void keep();
    bool isInMountTable() const;
    void mountAgain();

    std::filesystem::path folder_;
    // The folder as the mount table names it (symbolic links resolved).
    std::string tableName_;
    std::shared_ptr<Replica> replica_;
    Mount::Settings settings_;
    // Opened before the first mount, so that no change of the mount table after it goes unseen.
    foundation::UniqueFd mountTable_;
    // Written once to end the keeping thread.
    foundation::UniqueFd stop_;
    // Replaced only by the keeping thread while it runs, and released after it ended.
    std::unique_ptr<Mount> mount_;
    std::thread keeper_;
};

} // namespace platform::fileprovider

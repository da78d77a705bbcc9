#include "platform/fileprovider/mount/kept_mount.h"

#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/mount/mount_table.h"
#include "platform/fileprovider/path_component.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {

KeptMount::KeptMount(std::filesystem::path folder, std::shared_ptr<Replica> replica, Mount::Settings settings)
    : folder_(std::move(folder)), tableName_(std::filesystem::weakly_canonical(folder_).string()),
      replica_(std::move(replica)), settings_(std::move(settings)),
      mountTable_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!mountTable_ || !stop_) {
        throw MountError(std::string("cannot watch the mount table: ") + std::strerror(errno));
    }
    mount_ = std::make_unique<Mount>(folder_, replica_, settings_);
    keeper_ = std::thread([this] { keep(); });
}

KeptMount::~KeptMount() {
    std::uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one) {
        hostLog().fault("cannot stop keeping %{public}s mounted", printableName(folder_.string()));
    }
    keeper_.join();
    mount_.reset();
}

// Every change of the mount table reports POLLPRI and POLLERR on it, once per change; each one is a
// moment to look whether the mount is still there.
void KeptMount::keep() {
    for (;;) {
        pollfd watched[] = {{mountTable_.get(), POLLPRI, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            hostLog().fault("cannot watch the mount table: %{public}s", std::strerror(errno));
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        if ((watched[0].revents & (POLLPRI | POLLERR)) != 0 && (!mount_ || !isInMountTable())) {
            mountAgain();
        }
    }
}

bool KeptMount::isInMountTable() const {
    return mount_table::isFuseMountPoint(tableName_);
}

void KeptMount::mountAgain() {
    hostLog().notice("%{public}s was unmounted from outside; mounting it again",
                     printableName(folder_.string()));
    // The old session ended with its mount; it goes before the new one takes the folder.
    mount_.reset();
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        hostLog().error("cannot make %{public}s again: %{public}s", printableName(folder_.string()),
                        std::strerror(errno));
        return;
    }
    try {
        mount_ = std::make_unique<Mount>(folder_, replica_, settings_);
    } catch (const std::exception& error) {
        hostLog().error("cannot mount %{public}s again: %{public}s", printableName(folder_.string()),
                        error.what());
    }
}

} // namespace platform::fileprovider

#include "platform/fileprovider/mount/mount.h"

#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/mount/invalidation_queue.h"
#include "platform/fileprovider/mount/mount_folder.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace platform::fileprovider {
namespace {

// A name inside the option list, where "," separates options and "\" escapes.
std::string optionValue(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == ',' || c == '\\'; }, '_');
    return text;
}

} // namespace

// What the loop thread uses: it keeps it alive, so a loop that outlives the Mount (files still open in
// a detached mount) ends cleanly on its own.
struct Mount::Session {
    std::unique_ptr<MountOperations> operations;
    fuse_session* session = nullptr;
    // The connection's number under /sys/fs/fuse/connections.
    unsigned connection = 0;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    ~Session() {
        if (session != nullptr) {
            // The connection is gone by now, so this only closes the device and frees the session.
            fuse_session_unmount(session);
            fuse_session_destroy(session);
        }
    }

    bool waitUntilEnded(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, timeout, [&] { return done; });
    }

    // Ends every request and every read of the device, as far as the kernel lets us.
    void abortConnection() {
        std::string file = "/sys/fs/fuse/connections/" + std::to_string(connection) + "/abort";
        foundation::UniqueFd abort(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        if (!abort || ::write(abort.get(), "1", 1) != 1) {
            hostLog().error("cannot cut the connection of a mount: %{public}s", std::strerror(errno));
        }
    }
};

Mount::Mount(std::filesystem::path folder, std::shared_ptr<Replica> replica, Settings settings)
    : folder_(std::move(folder)), replica_(std::move(replica)), unmountGrace_(settings.unmountGrace),
      session_(std::make_shared<Session>()) {
    {
        foundation::UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
        if (!device) {
            throw MountError(std::string("cannot open /dev/fuse: ") + std::strerror(errno));
        }
    }
    session_->operations = std::make_unique<MountOperations>(replica_, settings.operations);
    std::string name = optionValue(settings.name);
    std::vector<std::string> arguments = {
        name, "-o", "default_permissions,nosuid,nodev,fsname=" + name + ",subtype=" + name};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    session_->session = fuse_session_new(&args, &MountOperations::table(), sizeof(fuse_lowlevel_ops),
                                         session_->operations.get());
    fuse_opt_free_args(&args);
    if (session_->session == nullptr) {
        throw MountError("cannot start a FUSE session");
    }
    if (fuse_session_mount(session_->session, folder_.c_str()) != 0) {
        fuse_session_destroy(session_->session);
        session_->session = nullptr;
        throw MountError("cannot mount on " + printableName(folder_.string()));
    }
    loop_ = std::thread([session = session_, threads = settings.maximumThreads] {
        fuse_loop_config* configuration = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(configuration, threads);
        fuse_session_loop_mt(session->session, configuration);
        fuse_loop_cfg_destroy(configuration);
        std::lock_guard lock(session->mutex);
        session->done = true;
        session->ended.notify_all();
    });
    struct stat info {};
    if (::stat(folder_.c_str(), &info) == 0) {
        session_->connection = ::minor(info.st_dev);
    }
    invalidations_ = std::make_shared<InvalidationQueue>([session = session_.get(), fuse = session_->session](
                                                             const ReplicaChange& change) {
        const auto& operations = *session->operations;
        switch (change.kind) {
        case ReplicaChange::Kind::contents:
            if (operations.isKnown(change.item)) {
                fuse_lowlevel_notify_inval_inode(fuse, change.item, 0, 0);
            }
            break;
        case ReplicaChange::Kind::attributes:
            if (operations.isKnown(change.item)) {
                fuse_lowlevel_notify_inval_inode(fuse, change.item, -1, 0);
            }
            break;
        case ReplicaChange::Kind::name:
            if (operations.isKnown(change.parent)) {
                fuse_lowlevel_notify_inval_entry(fuse, change.parent, change.name.data(), change.name.size());
            }
            break;
        }
    });
    replica_->setChangeListener(
        [queue = invalidations_](const std::vector<ReplicaChange>& changes) { queue->push(changes); });
    hostLog().notice("mounted %{public}s", printableName(folder_.string()));
}

Mount::~Mount() {
    unmountAndStop();
}

void Mount::flushInvalidations() {
    invalidations_->flush();
}

bool Mount::waitUntilReleased(std::chrono::milliseconds timeout, std::size_t stillOpen) {
    return session_->operations->waitUntilReleased(timeout, stillOpen);
}

void Mount::unmountAndStop() {
    replica_->setChangeListener(nullptr);
    // Notifications name the session, which goes below.
    invalidations_->stop();
    bool detached =
        ::geteuid() == 0 ? ::umount2(folder_.c_str(), MNT_DETACH) == 0 : mount_folder::unmount(folder_, true);
    if (!detached) {
        hostLog().error("cannot unmount %{public}s", printableName(folder_.string()));
    }
    // Programs waiting for a download would otherwise hold the detached mount until it ends.
    session_->operations->closeKeptRequests();
    if (!session_->waitUntilEnded(unmountGrace_)) {
        session_->abortConnection();
        if (!session_->waitUntilEnded(unmountGrace_)) {
            hostLog().error("%{public}s stays mounted, detached, until its open files are closed",
                            printableName(folder_.string()));
            loop_.detach();
            return;
        }
    }
    loop_.join();
    session_.reset();
    hostLog().notice("unmounted %{public}s", printableName(folder_.string()));
}

} // namespace platform::fileprovider

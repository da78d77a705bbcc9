#include "platform/foundation/file_lock.h"

#include "platform/foundation/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace platform::foundation {
namespace {

UniqueFd openLockFile(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        files::throwErrno("cannot open lock file", file, errno);
    }
    return fd;
}

} // namespace

FileLock FileLock::acquire(const std::filesystem::path& file) {
    UniqueFd fd = openLockFile(file);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            files::throwErrno("cannot lock", file, errno);
        }
    }
    return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& file) {
    UniqueFd fd = openLockFile(file);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            files::throwErrno("cannot lock", file, errno);
        }
    }
    return FileLock(std::move(fd));
}

FileLock::~FileLock() {
    if (fd_) {
        ::flock(fd_.get(), LOCK_UN);
    }
}

} // namespace platform::foundation

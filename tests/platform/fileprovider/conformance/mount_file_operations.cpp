#include "mount_file_operations.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace conformance {
namespace {

// The call's result, or the errno it left as a system_error.
template <typename Result>
Result checked(Result result) {
    if (result < 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return result;
}

} // namespace

MountFileOperations::~MountFileOperations() {
    for (Handle handle : open_) {
        ::close(handle);
    }
}

std::size_t MountFileOperations::openCount() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

FileOperations::Handle MountFileOperations::kept(Handle handle) {
    std::lock_guard lock(mutex_);
    open_.insert(handle);
    return handle;
}

std::string MountFileOperations::at(const std::string& path) const {
    return (folder_ / path.substr(1)).string();
}

FileStatus MountFileOperations::stat(const std::string& path) {
    struct stat info {};
    checked(::stat(at(path).c_str(), &info));
    return FileStatus{S_ISDIR(info.st_mode), info.st_size, info.st_mode & 07777};
}

std::vector<std::string> MountFileOperations::list(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(at(path).c_str()), ::closedir);
    if (!stream) {
        throw std::system_error(errno, std::generic_category());
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

FileOperations::Handle MountFileOperations::open(const std::string& path, bool write, bool truncate) {
    return checked(
        ::open(at(path).c_str(), (write ? O_RDWR : O_RDONLY) | (truncate ? O_TRUNC : 0) | O_CLOEXEC));
}

FileOperations::Handle MountFileOperations::create(const std::string& path) {
    return kept(checked(::open(at(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)));
}

std::string MountFileOperations::read(Handle handle, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t count =
            checked(::pread(handle, bytes.data() + done, size - done, off_t(offset) + off_t(done)));
        if (count == 0) {
            break;
        }
        done += std::size_t(count);
    }
    bytes.resize(done);
    return bytes;
}

void MountFileOperations::write(Handle handle, std::int64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        done += std::size_t(
            checked(::pwrite(handle, bytes.data() + done, bytes.size() - done, off_t(offset) + off_t(done))));
    }
}

void MountFileOperations::fsync(Handle handle) {
    checked(::fsync(handle));
}

void MountFileOperations::release(Handle handle) {
    {
        std::lock_guard lock(mutex_);
        open_.erase(handle);
    }
    checked(::close(handle));
}

void MountFileOperations::mkdir(const std::string& path) {
    checked(::mkdir(at(path).c_str(), 0700));
}

void MountFileOperations::rename(const std::string& from, const std::string& to) {
    checked(::rename(at(from).c_str(), at(to).c_str()));
}

void MountFileOperations::unlink(const std::string& path) {
    checked(::unlink(at(path).c_str()));
}

void MountFileOperations::rmdir(const std::string& path) {
    checked(::rmdir(at(path).c_str()));
}

void MountFileOperations::truncate(const std::string& path, std::int64_t size) {
    checked(::truncate(at(path).c_str(), off_t(size)));
}

} // namespace conformance

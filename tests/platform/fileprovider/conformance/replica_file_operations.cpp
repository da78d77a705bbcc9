#include "replica_file_operations.h"

#include <system_error>

namespace conformance {
namespace {

using platform::fileprovider::ItemId;
using platform::fileprovider::OpenMode;

// Runs the call and turns whatever it throws into the errno a mount would report.
template <typename Call>
auto mapped(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        throw std::system_error(platform::fileprovider::errnoFor(std::current_exception()),
                                std::generic_category());
    }
}

} // namespace

std::pair<ItemId, std::string> ReplicaFileOperations::parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return {replica_.resolve(parent), path.substr(slash + 1)};
}

FileOperations::Handle
ReplicaFileOperations::keep(std::unique_ptr<platform::fileprovider::ReplicaHandle> handle) {
    std::lock_guard lock(mutex_);
    Handle number = next_++;
    handles_.emplace(number, std::move(handle));
    return number;
}

platform::fileprovider::ReplicaHandle& ReplicaFileOperations::handle(Handle number) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(number);
    if (it == handles_.end()) {
        throw std::system_error(EBADF, std::generic_category());
    }
    return *it->second;
}

FileStatus ReplicaFileOperations::stat(const std::string& path) {
    return mapped([&] {
        auto entry = replica_.stat(path);
        return FileStatus{entry.isFolder, entry.size, entry.mode};
    });
}

std::vector<std::string> ReplicaFileOperations::list(const std::string& path) {
    return mapped([&] {
        std::vector<std::string> names;
        for (const auto& entry : replica_.list(path)) {
            names.push_back(entry.filename);
        }
        return names;
    });
}

FileOperations::Handle ReplicaFileOperations::open(const std::string& path, bool write, bool truncate) {
    return mapped([&] {
        return keep(replica_.open(replica_.resolve(path), OpenMode{.write = write, .truncate = truncate}));
    });
}

FileOperations::Handle ReplicaFileOperations::create(const std::string& path) {
    return mapped([&] {
        auto [parent, name] = parentOf(path);
        return keep(replica_.create(parent, name).handle);
    });
}

std::string ReplicaFileOperations::read(Handle number, std::int64_t offset, std::size_t size) {
    return mapped([&] {
        std::string bytes(size, '\0');
        bytes.resize(handle(number).read(offset, std::span<char>(bytes.data(), bytes.size())));
        return bytes;
    });
}

void ReplicaFileOperations::write(Handle number, std::int64_t offset, std::string_view bytes) {
    mapped([&] { handle(number).write(offset, std::span<const char>(bytes.data(), bytes.size())); });
}

void ReplicaFileOperations::fsync(Handle number) {
    mapped([&] { handle(number).fsync(); });
}

void ReplicaFileOperations::release(Handle number) {
    std::unique_ptr<platform::fileprovider::ReplicaHandle> released;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(number);
        if (it == handles_.end()) {
            throw std::system_error(EBADF, std::generic_category());
        }
        released = std::move(it->second);
        handles_.erase(it);
    }
}

void ReplicaFileOperations::mkdir(const std::string& path) {
    mapped([&] {
        auto [parent, name] = parentOf(path);
        replica_.makeFolder(parent, name);
    });
}

void ReplicaFileOperations::rename(const std::string& from, const std::string& to) {
    mapped([&] {
        auto [fromParent, name] = parentOf(from);
        auto [toParent, newName] = parentOf(to);
        replica_.rename(fromParent, name, toParent, newName);
    });
}

void ReplicaFileOperations::unlink(const std::string& path) {
    mapped([&] {
        auto [parent, name] = parentOf(path);
        replica_.unlink(parent, name);
    });
}

void ReplicaFileOperations::rmdir(const std::string& path) {
    mapped([&] {
        auto [parent, name] = parentOf(path);
        replica_.removeFolder(parent, name);
    });
}

void ReplicaFileOperations::truncate(const std::string& path, std::int64_t size) {
    mapped([&] { replica_.setSize(replica_.resolve(path), size); });
}

} // namespace conformance

/*
 * Carries reads, writes and syncs of one open replica file through its descriptor, and keeps the
 * shared table of local changes in step. Each write or truncation first marks itself in that
 * table, then touches the file, and the mark ends when the call leaves, by return or by exception.
 * The flag set on the way tells fsync and the release whether this handle changed anything.
 */
#include "platform/fileprovider/host/replica_handle.h"

#include "platform/fileprovider/host/local_changes.h"
#include "platform/fileprovider/host/replica_core.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host/submitter.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

// A write the table counts as under way from its mark until its bytes have landed or failed to: a
// submission planned meanwhile may copy the file before they land, and keeps the contents pending.
class WriteUnderWay {
public:
    WriteUnderWay(LocalChanges& local, ItemId item, std::int64_t end, bool truncating)
        : local_(local), item_(item) {
        // If this throws, the destructor does not run, so finishWrite is called only for a write
        // that was marked.
        local_.prepareWrite(item_, end, truncating);
    }
    ~WriteUnderWay() { local_.finishWrite(item_); }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;

private:
    LocalChanges& local_;
    ItemId item_;
};

} // namespace

ReplicaHandle::ReplicaHandle(std::shared_ptr<ReplicaCore> core, ItemId item, foundation::UniqueFd fd,
                             bool writable)
    : core_(std::move(core)), item_(item), fd_(std::move(fd)), writable_(writable) {}

ReplicaHandle::~ReplicaHandle() {
    // The descriptor is still open here, as members are destroyed only after this body.
    core_->local->release(item_, writable_, written_, queuesOnRelease_, fd_.get());
}

std::size_t ReplicaHandle::read(std::int64_t offset, std::span<char> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                off_t(offset + std::int64_t(done)));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read contents");
        }
        if (count == 0) {
            // End of file: 10 bytes asked at offset 4 of a 9-byte file give 5, then 0, so 5 is
            // returned.
            break;
        }
        done += std::size_t(count);
    }
    return done;
}

std::size_t ReplicaHandle::write(std::int64_t offset, std::span<const char> bytes) {
    if (!writable_) {
        failWith(std::errc::bad_file_descriptor, "the handle is open for reading");
    }
    // The end passed is exclusive: 3 bytes at offset 10 give 13.
    WriteUnderWay underWay(*core_->local, item_, offset + std::int64_t(bytes.size()), false);
    // Set before any byte lands, so a write that fails partway still counts as a change.
    written_ = true;
    if (beforeBytesLand_) {
        beforeBytesLand_();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write goes on from where it stopped, at the offset moved by the bytes done.
        ssize_t count =
            ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, off_t(offset + std::int64_t(done)));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot write contents");
        }
        done += std::size_t(count);
    }
    return done;
}

void ReplicaHandle::truncate(std::int64_t size) {
    if (!writable_) {
        failWith(std::errc::bad_file_descriptor, "the handle is open for reading");
    }
    if (size < 0) {
        failWith(std::errc::invalid_argument, "a negative size");
    }
    WriteUnderWay underWay(*core_->local, item_, size, true);
    written_ = true;
    if (beforeBytesLand_) {
        beforeBytesLand_();
    }
    if (::ftruncate(fd_.get(), off_t(size)) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot truncate contents");
    }
}

void ReplicaHandle::fsync() {
    if (::fdatasync(fd_.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot sync contents");
    }
    // The file's bytes are synced first, so the records made durable after them do not run ahead
    // of the contents.
    core_->store.syncContentFolder();
    core_->store.makeDurable();
    if (writable_ && written_) {
        // No settle delay, and sent even while writers hold the file; the submitter then uploads a
        // copy.
        core_->submitter->enqueue(item_, false, true);
    }
}

} // namespace platform::fileprovider

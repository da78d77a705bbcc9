/*
 * Writes bytes into temporary files and hands them out as shared, read-only references. The store
 * owns the folder, a ContentWriter fills one file in it, and finish() passes that file to a
 * ContentFile, which unlinks it when destroyed. The writer's open descriptor marks the file as
 * still its own to remove.
 */
#include "testserver/content_store.h"

#include "platform/foundation/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testserver {

namespace files = platform::foundation::files;
using platform::foundation::UniqueFd;

namespace {

constexpr std::size_t writeBufferSize = 1024 * 1024;

// Loops because write() may take only part of the data or be interrupted by a signal.
void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            files::throwErrno("cannot write content", path, errno);
        }
        data += written;
        size -= std::size_t(written);
    }
}

UniqueFd openForReading(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        files::throwErrno("cannot open content", path, errno);
    }
    return fd;
}

// Copies in the kernel where it can; falls back to reading and writing.
void copyInto(int target, const std::filesystem::path& targetPath, const std::filesystem::path& source) {
    UniqueFd input = openForReading(source);
    while (true) {
        // Null offsets make the call use and advance both descriptors' own positions, so the
        // fallback below continues where the kernel copy stopped. A result of 0 means the end of
        // the source.
        ssize_t copied = ::copy_file_range(input.get(), nullptr, target, nullptr, 1 << 30, 0);
        if (copied > 0) {
            continue;
        }
        if (copied == 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            files::throwErrno("cannot copy content", source, errno);
        }
        break;
    }
    std::vector<char> buffer(writeBufferSize);
    while (true) {
        ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            files::throwErrno("cannot read content", source, errno);
        }
        if (count == 0) {
            return;
        }
        writeAll(target, buffer.data(), std::size_t(count), targetPath);
    }
}

} // namespace

ContentFile::~ContentFile() {
    ::unlink(path_.c_str());
}

std::string ContentFile::read() const {
    return files::readFile(path_);
}

ContentWriter::ContentWriter(const ContentStore& store)
    : path_(files::makeTemporaryFile(store.folder(), "content")) {
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_) {
        // The destructor does not run when a constructor throws, so the file is removed here. The
        // error is saved first because unlink() may overwrite errno.
        int error = errno;
        ::unlink(path_.c_str());
        files::throwErrno("cannot open content", path_, error);
    }
    buffer_.reserve(writeBufferSize);
}

ContentWriter::~ContentWriter() {
    if (fd_) {
        fd_.reset();
        ::unlink(path_.c_str());
    }
}

void ContentWriter::flush() {
    writeAll(fd_.get(), buffer_.data(), buffer_.size(), path_);
    buffer_.clear();
}

void ContentWriter::append(const char* data, std::size_t size) {
    size_ += std::int64_t(size);
    // Flushing before the buffer would overflow keeps the bytes in order and the buffer within its
    // reserve. With 700,000 bytes waiting, another 400,000 would pass 1,048,576, so the first lot
    // is written out and the new one buffered. A piece of at least the full buffer size skips the
    // buffer.
    if (buffer_.size() + size > writeBufferSize) {
        flush();
    }
    if (size >= writeBufferSize) {
        writeAll(fd_.get(), data, size, path_);
    } else {
        buffer_.insert(buffer_.end(), data, data + size);
    }
}

void ContentWriter::appendFile(const std::filesystem::path& source) {
    // Buffered bytes have to reach the file before the copied ones. With the buffer empty, the
    // file's own size is the full total, so it replaces size_ instead of being added to it.
    flush();
    copyInto(fd_.get(), path_, source);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        files::throwErrno("cannot inspect content", path_, errno);
    }
    size_ = info.st_size;
}

ContentRef ContentWriter::finish() {
    flush();
    // Closing the descriptor tells the destructor to leave the file alone. If the flush throws,
    // the descriptor is still open and the destructor removes the file.
    fd_.reset();
    return std::make_shared<const ContentFile>(path_, size_);
}

ContentStore::ContentStore() : folder_(files::makeTemporaryDirectory("ormvale-testserver")) {}

ContentStore::~ContentStore() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

ContentRef ContentStore::fromText(std::string_view text) const {
    ContentWriter writer(*this);
    writer.append(text.data(), text.size());
    return writer.finish();
}

ContentRef ContentStore::fromFile(const std::filesystem::path& source) const {
    ContentWriter writer(*this);
    writer.appendFile(source);
    return writer.finish();
}

// Appends the parts in the order given, so the caller must sort them; an empty list makes an empty
// file.
ContentRef ContentStore::join(const std::vector<ContentRef>& parts) const {
    ContentWriter writer(*this);
    for (const auto& part : parts) {
        writer.appendFile(part->path());
    }
    return writer.finish();
}

} // namespace testserver

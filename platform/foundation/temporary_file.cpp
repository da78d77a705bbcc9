#include "platform/foundation/temporary_file.h"

#include <unistd.h>
#include <utility>

namespace platform::foundation {

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(other.release()) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        removeFile();
        path_ = other.release();
    }
    return *this;
}

TemporaryFile::~TemporaryFile() {
    removeFile();
}

std::filesystem::path TemporaryFile::release() {
    return std::exchange(path_, {});
}

void TemporaryFile::removeFile() noexcept {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

} // namespace platform::foundation

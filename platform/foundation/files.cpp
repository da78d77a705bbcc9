#include "platform/foundation/files.h"

#include "platform/foundation/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform::foundation::files {

namespace fs = std::filesystem;

void throwErrno(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool isPathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void createDirectories(const fs::path& folder, mode_t mode) {
    if (folder.empty()) {
        return;
    }
    std::vector<fs::path> missing;
    for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throwErrno("not a folder", current, ENOTDIR);
            }
            break;
        }
        missing.push_back(current);
        if (current == current.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) {
            throwErrno("cannot create folder", *it, errno);
        }
        if (::chmod(it->c_str(), mode) != 0) {
            throwErrno("cannot set folder mode", *it, errno);
        }
    }
}

std::optional<std::string> readFileIfExists(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwErrno("cannot open file", file, errno);
    }
    std::string contents;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot read file", file, errno);
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, size_t(count));
    }
    return contents;
}

std::string readFile(const fs::path& file) {
    auto contents = readFileIfExists(file);
    if (!contents) {
        throwErrno("cannot open file", file, ENOENT);
    }
    return std::move(*contents);
}

static void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot write file", path, errno);
        }
        bytes.remove_prefix(size_t(count));
    }
}

void atomicWrite(const fs::path& file, std::string_view bytes, mode_t mode) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::path temporary = makeTemporaryFile(folder, "." + file.filename().string());
    try {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            throwErrno("cannot open file", temporary, errno);
        }
        if (::fchmod(fd.get(), mode) != 0) {
            throwErrno("cannot set file mode", temporary, errno);
        }
        writeAll(fd.get(), bytes, temporary);
        if (::fsync(fd.get()) != 0) {
            throwErrno("cannot sync file", temporary, errno);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throwErrno("cannot replace file", file, errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

bool remove(const fs::path& file) {
    if (::unlink(file.c_str()) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    if (errno == EISDIR || errno == EPERM) {
        std::error_code error;
        auto removed = fs::remove_all(file, error);
        if (error) {
            throwErrno("cannot remove", file, error.value());
        }
        return removed > 0;
    }
    throwErrno("cannot remove", file, errno);
}

void moveFile(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return;
    }
    if (errno != EXDEV) {
        throwErrno("cannot move file", from, errno);
    }
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        throwErrno("cannot move file", to, error.value());
    }
    ::unlink(from.c_str());
}

std::optional<std::int64_t> fileSize(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::int64_t(info.st_size);
}

fs::path temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

fs::path makeTemporaryFile(const fs::path& folder, std::string_view prefix) {
    std::string pattern = (folder / (std::string(prefix) + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throwErrno("cannot create temporary file", folder, errno);
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return pattern;
}

fs::path makeTemporaryDirectory(std::string_view prefix) {
    std::string pattern = (temporaryDirectory() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throwErrno("cannot create temporary folder", temporaryDirectory(), errno);
    }
    return pattern;
}

bool haveSameBytes(const std::filesystem::path& first, const std::filesystem::path& second) {
    std::error_code error;
    if (std::filesystem::file_size(first, error) != std::filesystem::file_size(second, error) || error) {
        return false;
    }
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    if (!a || !b) {
        return false;
    }
    std::vector<char> left(1 << 16);
    std::vector<char> right(1 << 16);
    while (a && b) {
        a.read(left.data(), std::streamsize(left.size()));
        b.read(right.data(), std::streamsize(right.size()));
        if (a.gcount() != b.gcount() || !std::equal(left.begin(), left.begin() + a.gcount(), right.begin())) {
            return false;
        }
    }
    return a.eof() && b.eof();
}

} // namespace platform::foundation::files

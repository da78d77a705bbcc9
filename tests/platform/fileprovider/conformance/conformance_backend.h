#pragma once

#include "file_operations.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace conformance {

// Every entry below a root by its path of names joined with "/" (no leading "/"): a file's contents,
// none for a folder.
using Tree = std::map<std::string, std::optional<std::string>>;

// One way of running the suite: a file system, and the remote drive behind it.
class ConformanceBackend {
public:
    // Thrown by a backend's maker where this machine cannot run it; the test is skipped with its text.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~ConformanceBackend() = default;

    virtual FileOperations& files() = 0;
    // Changes on the remote side, by path of names ("Docs/a.txt").
    virtual void addRemoteFolder(const std::string& path) = 0;
    virtual void addRemoteFile(const std::string& path, const std::string& contents) = 0;
    virtual void changeRemoteFile(const std::string& path, const std::string& contents) = 0;
    virtual Tree remoteTree() = 0;
    // Returns once the local changes made so far have reached the remote side.
    virtual void settle() = 0;
    // Returns once the remote changes made so far have reached the file system.
    virtual void refresh() = 0;
};

struct BackendMaker {
    std::string name;
    std::function<std::unique_ptr<ConformanceBackend>()> make;
};

inline void PrintTo(const BackendMaker& maker, std::ostream* stream) {
    *stream << maker.name;
}

// The tree as the file system shows it.
Tree localTree(FileOperations& files);

} // namespace conformance

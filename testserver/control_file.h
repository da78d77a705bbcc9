#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace testserver {

// How to reach a running demo's control road (control_road.h).
struct ControlAddress {
    int port = 0;
    pid_t pid = 0;
    std::string secret;
};

// A failure to publish or find a running demo, told in a sentence for a person.
class ControlFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a running demo tells the user's other processes how to reach it: one file per demo,
// "demo-<port>.json" holding {"port", "pid", "secret"}, mode 0600, in a folder that only the user can
// enter: $XDG_RUNTIME_DIR/ormvale-testserver, else ormvale-testserver-<uid> in the temporary folder. A
// folder that is not the user's own, or that others may enter, is refused rather than used.
namespace control_file {

// Created with mode 0700 when missing.
std::filesystem::path folder();

// The file exists from construction to destruction.
class Published {
public:
    explicit Published(const ControlAddress& address);
    ~Published();
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The running demo on the port, or the only one running when no port is given. Files of demos whose
// process has ended are removed on the way.
ControlAddress find(std::optional<int> port);

} // namespace control_file

} // namespace testserver

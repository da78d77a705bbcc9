/*
 * Publishes and looks up the small JSON files that carry a demo's port, process id and secret to
 * other processes of the user. Published writes the file when constructed and removes it when
 * destroyed; find() reads it back through readAddress(), directly for a known port or by scanning
 * for the only one. Both get their paths from folder(), which creates and checks the directory on
 * each call, so a folder that fails the check is neither read nor written.
 */
#include "testserver/control_file.h"

#include "platform/foundation/files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testserver::control_file {

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;

// fileFor() builds names from these two parts and runningDemos() filters by them, so both must
// keep using the same constants.
constexpr std::string_view filePrefix = "demo-";
constexpr std::string_view fileSuffix = ".json";

fs::path fileFor(int port) {
    return folder() / (std::string(filePrefix) + std::to_string(port) + std::string(fileSuffix));
}

// lstat does not follow links, so a symbolic link to a private folder is refused too. The mask 077
// rejects a folder with any permission bit for group or others, for example 0750.
void checkPrivate(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        throw ControlFileError("The folder " + folder.string() +
                               " is not private to this user (mode 0700, owned by the user); the demo keeps "
                               "its control secret only in such a folder.");
    }
}

// Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
// Zero and negative ids are ruled out first because kill() would address process groups with them.
bool running(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// None for a file that is not a demo's; a demo that has ended takes its file along.
std::optional<ControlAddress> readAddress(const fs::path& file) {
    auto text = files::readFileIfExists(file);
    if (!text) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(*text, nullptr, false);
    // A missing member reads as null and so fails its type check, which keeps the at() calls below
    // from throwing.
    if (!json.is_object() || !json.value("port", nlohmann::json()).is_number_integer() ||
        !json.value("pid", nlohmann::json()).is_number_integer() ||
        !json.value("secret", nlohmann::json()).is_string()) {
        return std::nullopt;
    }
    ControlAddress address{json.at("port").get<int>(), json.at("pid").get<pid_t>(),
                           json.at("secret").get<std::string>()};
    if (!running(address.pid)) {
        files::remove(file);
        return std::nullopt;
    }
    return address;
}

std::vector<ControlAddress> runningDemos() {
    std::vector<ControlAddress> demos;
    for (const auto& entry : fs::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(filePrefix) && name.ends_with(fileSuffix)) {
            if (auto address = readAddress(entry.path())) {
                demos.push_back(*address);
            }
        }
    }
    return demos;
}

} // namespace

fs::path folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative variable falls through to the temporary folder, where the user
    // id keeps the folders of several users apart.
    fs::path folder =
        runtime != nullptr && fs::path(runtime).is_absolute()
            ? fs::path(runtime) / "ormvale-testserver"
            : files::temporaryDirectory() / ("ormvale-testserver-" + std::to_string(::geteuid()));
    // Creating comes first, but the folder may have existed already with another owner or mode, so
    // the check follows in either case.
    files::createDirectories(folder, 0700);
    checkPrivate(folder);
    return folder;
}

Published::Published(const ControlAddress& address) : path_(fileFor(address.port)) {
    nlohmann::json json = {{"port", address.port}, {"pid", address.pid}, {"secret", address.secret}};
    // The atomic write keeps a reader from seeing half a file.
    files::atomicWrite(path_, json.dump() + "\n", 0600);
}

Published::~Published() {
    // An exception leaving a destructor would end the program.
    try {
        files::remove(path_);
    } catch (const std::exception&) {
        // A file left behind names an ended process and is removed by the next look-up.
    }
}

ControlAddress find(std::optional<int> port) {
    if (port) {
        if (auto address = readAddress(fileFor(*port))) {
            return *address;
        }
        throw ControlFileError("No demo server runs on port " + std::to_string(*port) + ".");
    }
    auto demos = runningDemos();
    if (demos.empty()) {
        throw ControlFileError("No demo server runs. Start one with: ormvale-testserver --demo");
    }
    // With several demos the choice is left to the caller, and the message lists the ports, such
    // as "8080, 8081".
    if (demos.size() > 1) {
        std::string ports;
        for (const auto& demo : demos) {
            ports += (ports.empty() ? "" : ", ") + std::to_string(demo.port);
        }
        throw ControlFileError("Several demo servers run (ports " + ports + "); name one with --port.");
    }
    return demos.front();
}

} // namespace testserver::control_file

#include "platform/servicemanagement/app_service.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/desktop_entry.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform::servicemanagement {
namespace {

namespace fs = std::filesystem;
using foundation::Error;

[[noreturn]] void fail(int code) {
    throw Error(std::string(AppService::errorDomain), code,
                {{std::string(Error::localizedDescriptionKey), std::strerror(code)}});
}

bool isFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The desktops' switches that turn an entry off while it stays in the folder: the standard one, and
// the ones GNOME (also Cinnamon and Budgie) and MATE write from their start-up settings.
bool isSwitchedOff(const foundation::DesktopEntry& entry) {
    return entry.isTrue("Hidden") || entry.value("X-GNOME-Autostart-enabled") == "false" ||
           entry.value("X-MATE-Autostart-enabled") == "false";
}

bool isExecutableFile(const fs::path& program) {
    std::error_code error;
    return fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0;
}

} // namespace

AppService AppService::mainAppService() {
    auto program = fs::read_symlink("/proc/self/exe");
    auto bundle = foundation::Bundle::main();
    auto identifier = bundle.string(foundation::Bundle::identifierKey).value_or(program.filename().string());
    auto name = bundle.string(foundation::Bundle::nameKey).value_or(program.filename().string());
    return AppService(std::move(identifier), std::move(name), std::move(program));
}

AppService::AppService(std::string identifier, std::string name, std::filesystem::path program)
    : identifier_(std::move(identifier)), name_(std::move(name)), program_(std::move(program)) {}

std::optional<fs::path> AppService::entryFile() const {
    if (!isFileName(identifier_)) {
        return std::nullopt;
    }
    try {
        return foundation::xdgConfigHome() / "autostart" / (identifier_ + ".desktop");
    } catch (const foundation::XdgFolderError&) {
        return std::nullopt;
    }
}

AppService::Status AppService::status() const {
    auto file = entryFile();
    if (!file || !isExecutableFile(program_)) {
        return Status::notFound;
    }
    try {
        auto text = foundation::files::readFileIfExists(*file);
        if (!text || isSwitchedOff(foundation::DesktopEntry::parse(*text))) {
            return Status::notRegistered;
        }
        return Status::enabled;
    } catch (const fs::filesystem_error&) {
        return Status::notFound;
    }
}

void AppService::registerService() const {
    auto file = entryFile();
    if (!file || !isExecutableFile(program_)) {
        fail(ENOENT);
    }
    foundation::DesktopEntry entry;
    entry.set("Type", "Application");
    entry.set("Name", name_);
    try {
        entry.set("Exec", foundation::DesktopEntry::execLine({program_.string()}));
    } catch (const std::invalid_argument&) {
        fail(EINVAL);
    }
    entry.set("Terminal", "false");
    try {
        foundation::files::createDirectories(file->parent_path(), 0700);
        foundation::files::atomicWrite(*file, entry.text(), 0600);
    } catch (const fs::filesystem_error& error) {
        fail(error.code().value());
    }
}

void AppService::unregisterService() const {
    auto file = entryFile();
    if (!file) {
        fail(ESRCH);
    }
    try {
        if (!foundation::files::remove(*file)) {
            fail(ESRCH);
        }
    } catch (const fs::filesystem_error& error) {
        fail(error.code().value());
    }
}

} // namespace platform::servicemanagement

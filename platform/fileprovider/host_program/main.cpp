// fileprovider-host: serves the domains registered for this user, each mounted at
// <mount root>/<display name>/, and follows the registry until SIGTERM or SIGINT, when it unmounts
// everything. A second start while one runs exits at once with success.
//
//     fileprovider-host [--mount-root FOLDER] [--extension PLUG-IN]

#include "platform/fileprovider/context_menus.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/mount/fuse_mounter.h"
#include "platform/fileprovider/path_component.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <pthread.h>

#ifndef DEFAULT_MOUNT_ROOT
#error "DEFAULT_MOUNT_ROOT names the folder in the home folder that holds the mounted domains"
#endif
#ifndef EXTENSION_PLUGIN
#error "EXTENSION_PLUGIN is the path of the extension plug-in the host loads"
#endif

namespace {

namespace fs = std::filesystem;
using platform::fileprovider::hostLog;
using platform::fileprovider::printableName;

struct Options {
    fs::path mountRoot;
    fs::path extension = EXTENSION_PLUGIN;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::optional<fs::path> mountRoot;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (index + 1 >= argc) {
            return std::nullopt;
        }
        if (argument == "--mount-root") {
            mountRoot = fs::absolute(argv[++index]);
        } else if (argument == "--extension") {
            options.extension = fs::absolute(argv[++index]);
        } else {
            return std::nullopt;
        }
    }
    if (!mountRoot) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || !fs::path(home).is_absolute()) {
            return std::nullopt;
        }
        mountRoot = fs::path(home) / DEFAULT_MOUNT_ROOT;
    }
    options.mountRoot = *mountRoot;
    return options;
}

fs::path besideThisProgram(const char* name) {
    return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

void writeContextMenus(const platform::fileprovider::Host& host) {
    try {
        platform::fileprovider::context_menus::write(host.declaredActions(),
                                                     besideThisProgram("fileprovider-action"));
    } catch (const std::exception& error) {
        hostLog().error("cannot write the context menus: %{public}s", error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits it and only sigwait below takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: fileprovider-host [--mount-root FOLDER] [--extension PLUG-IN]\n";
        return 2;
    }
    platform::fileprovider::Host::Configuration configuration;
    configuration.mountRoot = options->mountRoot;
    configuration.extensionPlugin = options->extension;
    configuration.callTimeout = std::chrono::minutes(2);
    configuration.followWorkingSetAtStart = true;
    configuration.mounter = std::make_shared<platform::fileprovider::FuseMounter>(
        platform::fileprovider::FuseMounter::defaultSettings());
    std::unique_ptr<platform::fileprovider::Host> host;
    try {
        host = std::make_unique<platform::fileprovider::Host>(std::move(configuration));
    } catch (const platform::fileprovider::HostAlreadyRunningError&) {
        hostLog().notice("another host serves the domains of this user");
        return 0;
    } catch (const std::exception& error) {
        hostLog().fault("cannot start the host: %{public}s", error.what());
        return 1;
    }
    writeContextMenus(*host);
    int received = 0;
    sigwait(&stops, &received);
    hostLog().notice("stopping on %{public}s", printableName(strsignal(received)));
    host.reset();
    return 0;
}

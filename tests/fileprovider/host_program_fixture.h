#pragma once

#include "extension_fixture.h"
#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/mount/mount_folder.h"
#include "platform/fileprovider/mount/mount_table.h"
#include "program_run.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace extension_test {

using Tree = std::map<std::string, std::optional<std::string>>;

// The host program in a process of its own, loading the built plug-in and mounting the domains under a
// folder of the temporary home, with the fake server in this process. The test talks to it as the
// application does, through the domain manager. What the host logs goes to a file, shown when a test
// fails.
class HostProgramFixture : public ExtensionFixture {
protected:
    HostProgramFixture() {
        fs::create_directories(pluginFolder());
        fs::copy_file(ORMVALE_FILE_PROVIDER_PLUGIN, plugin());
        platform::foundation::files::atomicWrite(pluginFolder() / "Info.json",
                                                 nlohmann::json{{"OVAppGroup", groupId}}.dump());
    }

    void TearDown() override {
        if (host_ > 0) {
            stopHost();
        }
        // A mount a killed host left behind must not outlive the test; the temporary environment
        // unmounts whatever else is left.
        if (platform::fileprovider::mount_folder::isStaleMount(folder())) {
            platform::fileprovider::mount_folder::unmount(folder(), true);
        }
        if (HasFailure()) {
            std::cerr << "the host's log:\n" << platform::foundation::files::readFile(log()) << "\n";
        }
    }

    fs::path pluginFolder() const { return environment.folder() / "plugin"; }
    fs::path plugin() const { return pluginFolder() / "OrmvaleDriveFileProvider.so"; }
    fs::path mountRoot() const { return environment.folder() / "home" / "Drives"; }
    fs::path folder() const { return mountRoot() / domain.displayName; }
    fs::path log() const { return environment.folder() / "host.log"; }
    std::vector<std::string> hostArguments() const {
        return {HOST_PROGRAM, "--mount-root", mountRoot().string(), "--extension", plugin().string()};
    }

    void startHost() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log().c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        auto arguments = hostArguments();
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int failed = ::posix_spawn(&host_, HOST_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(failed, 0);
        ASSERT_TRUE(eventually([&] { return hostAnswers(); })) << "the host did not start";
    }

    // The wait status of the host after the signal; a host that does not end within the bound is
    // killed, so that a hung host never outlives its test.
    int stopHost(int signal = SIGTERM) {
        ::kill(host_, signal);
        int status = 0;
        if (!eventually([&] { return ::waitpid(host_, &status, WNOHANG) == host_; })) {
            ADD_FAILURE() << "the host did not end after signal " << signal;
            ::kill(host_, SIGKILL);
            ::waitpid(host_, &status, 0);
        }
        host_ = 0;
        return status;
    }

    static bool hostAnswers() {
        try {
            return platform::fileprovider::host_channel::request(
                       platform::fileprovider::locations::hostSocket(), {{"request", "domainsChanged"}})
                .has_value();
        } catch (const std::exception&) {
            return false;
        }
    }

    // The domain's folder is a mount served by a running host.
    bool isMounted() const {
        struct stat info {};
        return platform::fileprovider::mount_table::isFuseMountPoint(folder()) &&
               ::stat(folder().c_str(), &info) == 0;
    }

private:
    pid_t host_ = 0;
};

} // namespace extension_test

// The program OrmvaleDrive left alone in the tray for 60 s with three connected systems, each on a fake
// server of its own, served by a File Provider host in this process: the CPU time the program used
// against the wall time (goal: under 0.5% of one core), and its resident memory once started (goal:
// under 90 MB). Runs on a display of its own with a tray host (scripts/bench starts it so).
//
//     bench_tray_idle [SECONDS]

#include "drivekit/activity_log.h"
#include "drivekit/connected_systems.h"
#include "drivekit/discovery_document.h"
#include "drivekit/keychain_token_store.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "testserver/discovery_config.h"
#include "testserver/fake_drive.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace std::chrono_literals;

constexpr int systemCount = 3;
constexpr auto settling = 8s;
constexpr double cpuGoal = 0.005;
constexpr double memoryGoalMiB = 90;

fs::path workFolder;

void setEnvironment() {
    workFolder = files::makeTemporaryDirectory("bench-tray-idle");
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        auto folder = workFolder / name;
        files::createDirectories(folder, 0700);
        ::setenv(name, folder.c_str(), 1);
    }
}

pid_t start(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The systems as the application saved them at sign-in, with tokens their servers accept, and the
// domains registered with the host.
void connect(std::vector<std::unique_ptr<testserver::TestServer>>& servers) {
    auto group = platform::foundation::Bundle(fs::path(ORMVALE_DRIVE).parent_path()).string("OVAppGroup");
    auto container = *platform::foundation::AppGroup::containerDirectory(group.value());
    for (int number = 0; number < systemCount; ++number) {
        auto& server = *servers.emplace_back(std::make_unique<testserver::TestServer>());
        server.drive().addFile("root", "Offer " + std::to_string(number) + ".pdf", "offer");
        auto url =
            *platform::foundation::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/");
        drivekit::ConnectedSystem system{
            drivekit::ConnectedSystem::domainIdFor(url), url,
            "Ormvale – System " + std::to_string(number + 1),
            drivekit::DiscoveryDocument::decode(server.discovery().document()->dump())};
        drivekit::ConnectedSystems(container).save(system);
        auto issued = server.oauth().issue();
        drivekit::KeychainTokenStore().save(url, drivekit::TokenSet{issued.accessToken, issued.refreshToken,
                                                                    std::chrono::system_clock::now() + 24h});
        platform::fileprovider::Manager::addDomain({{system.domainId}, system.displayName});
    }
}

std::unique_ptr<platform::fileprovider::Host> serve() {
    platform::fileprovider::Host::Configuration configuration;
    configuration.mountRoot = workFolder / "HOME" / "Ormvale";
    auto bundle = platform::foundation::Bundle(fs::path(EXTENSION_INFO).parent_path());
    configuration.extensionFactory = [bundle](const platform::fileprovider::Domain& domain) {
        return std::make_shared<extension::FileProviderExtension>(domain, bundle);
    };
    return std::make_unique<platform::fileprovider::Host>(std::move(configuration));
}

// User and system time of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in brackets and may hold blanks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (std::stod(values.at(11)) + std::stod(values.at(12))) / double(::sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    setEnvironment();
    pid_t trayer = start({TRAYER, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                          "200", "--height", "24"});
    std::vector<std::unique_ptr<testserver::TestServer>> servers;
    auto host = serve();
    connect(servers);

    pid_t program = start({ORMVALE_DRIVE});
    std::this_thread::sleep_for(settling);
    double memory = residentMiB(program);
    double before = cpuSeconds(program);
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double used = cpuSeconds(program) - before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    bool running = ::kill(program, 0) == 0;
    stop(program);
    stop(trayer);

    std::printf("OrmvaleDrive idle in the tray, %d systems served by a running host%s\n", systemCount,
                running ? "" : " (THE PROGRAM ENDED EARLY)");
    std::printf("%-40s %6.3f%%  (%.2f s CPU over %.1f s, goal < %.1f%%; %.2f of the goal)\n",
                "CPU time / wall time", 100 * used / wall, used, wall, 100 * cpuGoal, used / wall / cpuGoal);
    std::printf("%-40s %6.1f MiB  (goal < %.0f MB; %.2f of the goal)\n", "resident memory after start",
                memory, memoryGoalMiB, memory / memoryGoalMiB);
    host.reset();
    servers.clear();
    fs::remove_all(workFolder);
    return running ? 0 : 1;
}

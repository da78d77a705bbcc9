// The application model's live refresh on the main thread, with three connected systems served by a File
// Provider host in this process:
//   - the idle refresh (every 1.5 s, "activity.json" unchanged) against its floor: one stat of
//     "activity.json" plus reading the three systems' health records; it must signal no property change;
//   - the forced refresh of a full activity log (60 entries) against nlohmann/json parsing "activity.json".
// Prints the ratios, the number of change signals the idle refreshes emitted, and what asking the host
// for the transfers costs the worker that does it.

#include "app/app_model.h"
#include "drivekit/activity_log.h"
#include "drivekit/connected_systems.h"
#include "drivekit/keychain_token_store.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/files.h"
#include "platform/mainloop/manual_timer_factory.h"
#include "ratio_reporter.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using app::AppModel;
using drivekit::ActivityEntry;
using drivekit::ActivityLog;

constexpr const char* groupId = "group.bench.ormvale";
constexpr int systemCount = 3;

fs::path workFolder;
fs::path container;
std::vector<drivekit::ConnectedSystem> systems;
std::shared_ptr<AppModel> model;
std::unique_ptr<platform::fileprovider::Host> host;
int changeSignals = 0;
int idleSignals = 0;

drivekit::DiscoveryDocument document(const std::string& base) {
    return drivekit::DiscoveryDocument::decode(R"({"enabled": true, "name": "Bench", "api_base": ")" + base +
                                               R"(api/", "authorization_endpoint": ")" + base +
                                               R"(oauth/authorize", "token_endpoint": ")" + base +
                                               R"(oauth/token", "client_id": "bench", "scope": "drive",
                                                 "redirect_uris": ["ormvale-drive:/oauth/callback"]})");
}

void setEnvironment() {
    workFolder = files::makeTemporaryDirectory("bench-app-model");
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        auto folder = workFolder / name;
        files::createDirectories(folder, 0700);
        ::setenv(name, folder.c_str(), 1);
    }
}

void prepareContainer() {
    container = *platform::foundation::AppGroup::containerDirectory(groupId);
    drivekit::ConnectedSystems connected(container);
    ActivityLog log(container);
    auto now = std::chrono::system_clock::now();
    for (int number = 1; number <= systemCount; ++number) {
        // Nothing listens there: the update check fails at once and changes nothing.
        auto base = "http://127.0.0.1:" + std::to_string(9 + number) + "/";
        auto url = *platform::foundation::Url::parse(base);
        drivekit::ConnectedSystem system{drivekit::ConnectedSystem::domainIdFor(url), url,
                                         "Ormvale – Bench " + std::to_string(number), document(base)};
        connected.save(system);
        drivekit::KeychainTokenStore().save(url, drivekit::TokenSet{"a", "r", now + std::chrono::hours(1)});
        log.recordOk(system.domainId, now);
        systems.push_back(system);
    }
    for (int index = 0; index < int(ActivityLog::capacity); ++index) {
        const auto& system = systems[std::size_t(index % systemCount)];
        log.append(ActivityEntry(
            platform::foundation::Uuid::random(), system.domainId, "key-" + std::to_string(index),
            "Quarterly report " + std::to_string(index) + ".pdf",
            index % 7 == 0 ? ActivityEntry::Kind::refused : ActivityEntry::Kind::uploaded,
            now - std::chrono::minutes(index), std::nullopt, std::nullopt));
    }
}

void startHostAndModel() {
    platform::fileprovider::Host::Configuration configuration;
    configuration.mountRoot = workFolder / "HOME" / "Ormvale";
    configuration.extensionFactory = [](const platform::fileprovider::Domain& domain) {
        return std::make_shared<extension::FileProviderExtension>(domain,
                                                                  platform::foundation::Bundle(workFolder));
    };
    files::atomicWrite(workFolder / "Info.json", std::string(R"({"OVAppGroup": ")") + groupId +
                                                     R"(", "CFBundleShortVersionString": "1.0.0"})");
    host = std::make_unique<platform::fileprovider::Host>(std::move(configuration));
    for (const auto& system : systems) {
        platform::fileprovider::Manager::addDomain({{system.domainId}, system.displayName});
    }
    model = AppModel::make(AppModel::Environment{
        platform::foundation::Bundle(workFolder), std::make_shared<platform::mainloop::ManualTimerFactory>(),
        std::make_shared<platform::foundation::SystemClock>(),
        platform::servicemanagement::AppService("com.ormvale.drive.bench", "Bench", "/bin/true"),
        [](AppModel::PathHandler) { return std::unique_ptr<platform::network::PathMonitor>(); }});
    QObject::connect(model.get(), &AppModel::changed, [] { ++changeSignals; });
}

void FloorStatAndHealth(benchmark::State& state) {
    ActivityLog log(container);
    auto activityFile = container / "activity.json";
    for (auto _ : state) {
        struct stat info {};
        benchmark::DoNotOptimize(::stat(activityFile.c_str(), &info));
        for (const auto& system : systems) {
            benchmark::DoNotOptimize(log.health(system.domainId));
        }
    }
}

// The host's answer for the transfers comes to the main thread later; it is awaited outside the timing, as
// the next tick of the live timer comes 1.5 s later.
void awaitTransfers(benchmark::State& state) {
    state.PauseTiming();
    while (model->readingTransfers()) {
        QCoreApplication::processEvents();
    }
    state.ResumeTiming();
}

void IdleRefresh(benchmark::State& state) {
    int before = changeSignals;
    for (auto _ : state) {
        model->refresh(false);
        awaitTransfers(state);
    }
    idleSignals += changeSignals - before;
}

// What the worker does for each refresh: the manager of each domain and its two global progress objects.
void TransfersFromTheHost(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& system : systems) {
            auto manager =
                platform::fileprovider::Manager::forDomain({{system.domainId}, system.displayName});
            for (auto kind : {platform::foundation::Progress::FileOperationKind::uploading,
                              platform::foundation::Progress::FileOperationKind::downloading}) {
                benchmark::DoNotOptimize(manager->globalProgress(kind));
            }
        }
    }
}

void ReferenceParseActivity(benchmark::State& state) {
    auto activityFile = container / "activity.json";
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(files::readFile(activityFile)));
    }
}

void ForcedRefresh(benchmark::State& state) {
    for (auto _ : state) {
        model->refresh(true);
        awaitTransfers(state);
    }
}

BENCHMARK(FloorStatAndHealth)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(IdleRefresh)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(TransfersFromTheHost)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(ReferenceParseActivity)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(ForcedRefresh)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The main thread's own time: the host answers from threads of this process here, which on a busy
// machine take the processor from it without being its cost. The wall-clock ratio is printed beside it.
void printRatio(const RatioReporter& reporter, const char* label, const char* measured, const char* reference,
                double goal) {
    auto a = reporter.cpuSeconds.find(measured);
    auto b = reporter.cpuSeconds.find(reference);
    if (a != reporter.cpuSeconds.end() && b != reporter.cpuSeconds.end()) {
        std::printf("%-52s %6.2f  (%.1f us / %.1f us of the main thread, goal <= %.2f; wall clock %.2f)\n",
                    label, a->second / b->second, a->second * 1e6, b->second * 1e6, goal,
                    reporter.seconds.at(measured) / reporter.seconds.at(reference));
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication application(argc, argv);
    setEnvironment();
    prepareContainer();
    startHostAndModel();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d systems served by a host in this process, %zu activity entries\n", systemCount,
                ActivityLog::capacity);
    printRatio(reporter, "idle refresh / stat + three health records", "IdleRefresh", "FloorStatAndHealth",
               3.0);
    std::printf("%-52s %6d  (goal 0)\n", "change signals of the idle refreshes", idleSignals);
    printRatio(reporter, "forced refresh / nlohmann parse of activity.json", "ForcedRefresh",
               "ReferenceParseActivity", 2.0);
    if (auto worker = reporter.seconds.find("TransfersFromTheHost"); worker != reporter.seconds.end()) {
        std::printf("%-52s %6.1f us  (on a worker, not on the main thread)\n",
                    "asking the host for the transfers, per refresh", worker->second * 1e6);
    }

    model.reset();
    host.reset();
    fs::remove_all(workFolder);
    benchmark::Shutdown();
}

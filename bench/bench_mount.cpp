// The mounted drive as programs use it: the real extension against the fake server on loopback, one
// domain served by a host in this process and mounted with FUSE. Prints each figure beside its
// reference, measured in the same run, best of a few rounds:
//   - the first read of a dataless file through the mount against `curl -o` of its content;
//   - the second read of it against reading its materialised content file directly;
//   - `ls -l` of an already-listed folder of 10,000 files against `ls -l` of a local folder of the same
//     names;
//   - `dd` of a new file into the mount, up to its release, against `dd` into a local folder on the
//     same disk; then its upload against `curl -T` of the same bytes;
//   - `stat`, `ls -l` and `cat` of 50 materialised files while 200 programs wait in their opens of
//     files the server sends a byte a second of, against the same with nobody waiting.
// Mounting needs /dev/fuse and the right to mount; without them it says so and measures nothing.
//
//   bench_mount          with a file of 1,024 MiB
//   bench_mount MIB      with a file of MIB MiB

#include "connected_test_system.h"
#include "drivekit/sync_api.h"
#include "pattern_file.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/manager.h"
#include "platform/fileprovider/mount/fuse_mounter.h"
#include "platform/fileprovider/mount/mount.h"
#include "platform/foundation/files.h"
#include "program_run.h"
#include "started_program.h"
#include "test_environment.h"
#include "testserver/fake_drive.h"
#include "testserver/test_server.h"
#include "timed_row.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace platform::fileprovider;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr int rounds = 3;
constexpr int wideChildren = 10000;
constexpr int nearFiles = 50;
constexpr int drippingFiles = 4;
constexpr int waitingOpens = 200;
constexpr std::chrono::milliseconds bound = 120s;
const std::string token = "bench-token";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_mount: %s\n", message.c_str());
    std::exit(1);
}

// Runs a program found on PATH to its end, its output dropped; fails the benchmark when it does not
// succeed.
void run(const std::vector<std::string>& arguments) {
    if (extension_test::runProgramWritingTo(arguments, "/dev/null") != 0) {
        fail(arguments.front() + " failed");
    }
}

double seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the replica keeps a materialised file's bytes: the one content file of that size.
fs::path contentFileOfSize(const DomainIdentifier& domain, std::int64_t size) {
    for (const auto& entry : fs::directory_iterator(locations::storeFolder(domain) / "contents")) {
        if (entry.is_regular_file() && std::int64_t(entry.file_size()) == size) {
            return entry.path();
        }
    }
    fail("no materialised content file of the read file");
}

// The fake server with the big file and the wide folder, its system connected, a host serving its
// domain with the real extension, and the domain mounted on a folder of the temporary home.
class MountedSystem {
public:
    MountedSystem(const fileprovider_test::TemporaryEnvironment& environment, std::int64_t bigSize)
        : home_(environment.folder()) {
        server_.acceptToken(token);
        seed(bigSize);
        auto bundleFolder = home_ / "bundle";
        extension_test::connectSystem(server_, system_, bundleFolder);
        Host::Configuration configuration;
        configuration.mountRoot = home_ / "home" / "Ormvale";
        configuration.callTimeout = bound;
        // Nothing is sent before the upload is measured.
        configuration.settleDelay = std::chrono::hours(1);
        configuration.extensionFactory = extension_test::realExtensionFactory(bundleFolder);
        host_ = std::make_unique<Host>(std::move(configuration));
        Manager::addDomain(domain_);
        host_->signalWorkingSet(domain_.identifier);
        if (!host_->waitUntilSignalsHandled(domain_.identifier, bound)) {
            fail("the working set was not followed in time");
        }
    }
    ~MountedSystem() {
        mount_.reset();
        host_.reset();
    }

    // Throws MountError where this machine cannot mount.
    void mount() {
        auto folder = home_ / "mounted";
        files::createDirectories(folder);
        mount_ = std::make_unique<Mount>(folder, host_->replica(domain_.identifier),
                                         FuseMounter::defaultSettings());
    }

    const fs::path& folder() const { return mount_->folder(); }
    Replica& replica() { return *host_->replica(domain_.identifier); }
    const Domain& domain() const { return domain_; }
    testserver::FakeDrive& drive() { return server_.drive(); }
    const fs::path& bigSource() const { return bigSource_; }
    std::string contentUrl() const {
        return server_.baseUrl() + "/api/" + drivekit::SyncAPI::itemPath(bigKey_) + "/content";
    }
    // Answers the dripping files' downloads a byte a second, never ending within the benchmark.
    void dripDownloads() {
        for (const auto& key : drippingKeys_) {
            std::string body(MiB, 'd');
            server_.scriptAlways(
                "GET", "/api/" + drivekit::SyncAPI::itemPath(key) + "/content",
                testserver::ScriptedAnswer{.body = body, .dripInterval = 1s, .contentLength = body.size()});
        }
    }
    std::string newFileUrl(const std::string& name) const {
        return server_.baseUrl() + "/api/" + drivekit::SyncAPI::itemPath(testserver::FakeDrive::rootKey) +
               "/new?name=" + name;
    }

    // Every file dataless again, and the kernel told so.
    void evictEverything() {
        replica().evict(rootItem);
        mount_->flushInvalidations();
    }
    void waitUntilReleased() {
        if (!mount_->waitUntilReleased(bound)) {
            fail("the kernel did not release the written file in time");
        }
    }

private:
    void seed(std::int64_t bigSize) {
        bigSource_ = home_ / "big.source";
        writePatternFile(bigSource_, bigSize);
        auto& drive = server_.drive();
        bigKey_ = drive.addFileFrom(testserver::FakeDrive::rootKey, "big.bin", bigSource_);
        auto wide = drive.addFolder(testserver::FakeDrive::rootKey, "wide");
        for (int i = 0; i < wideChildren; ++i) {
            drive.addFile(wide, "file-" + std::to_string(i) + ".txt", "x");
        }
        auto near = drive.addFolder(testserver::FakeDrive::rootKey, "near");
        for (int i = 0; i < nearFiles; ++i) {
            drive.addFile(near, "near-" + std::to_string(i) + ".txt", "near file " + std::to_string(i));
        }
        for (int i = 0; i < drippingFiles; ++i) {
            drippingKeys_.push_back(drive.addFile(testserver::FakeDrive::rootKey,
                                                  "dripping-" + std::to_string(i) + ".bin",
                                                  std::string(MiB, 'd')));
        }
    }

    fs::path home_;
    testserver::TestServer server_;
    drivekit::ConnectedSystem system_ = extension_test::testSystemOf(server_);
    Domain domain_ = extension_test::domainOf(system_);
    fs::path bigSource_;
    std::string bigKey_;
    std::vector<std::string> drippingKeys_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Mount> mount_;
};

std::string sizeName(std::int64_t size) {
    return size % (1024 * MiB) == 0 ? std::to_string(size / (1024 * MiB)) + " GiB"
                                    : std::to_string(size / MiB) + " MiB";
}

std::vector<TimedRow> measureReads(MountedSystem& mounted, const fs::path& work, std::int64_t size) {
    auto throughMount = mounted.folder() / "big.bin";
    auto downloaded = work / "curl.bin";
    double curl = 1e300, first = 1e300;
    for (int round = 0; round < rounds; ++round) {
        curl = std::min(curl, seconds([&] {
                            run({"curl", "-sS", "--fail", "-o", downloaded.string(), "-H",
                                 "Authorization: Bearer " + token, mounted.contentUrl()});
                        }));
        files::remove(downloaded);
        mounted.evictEverything();
        first = std::min(first, seconds([&] { run({"cat", throughMount.string()}); }));
    }
    auto content = contentFileOfSize(mounted.domain().identifier, size);
    double second = 1e300, direct = 1e300;
    for (int round = 0; round < rounds; ++round) {
        direct = std::min(direct, seconds([&] { run({"cat", content.string()}); }));
        second = std::min(second, seconds([&] { run({"cat", throughMount.string()}); }));
    }
    // What was read is the server's file, not merely as long.
    run({"cmp", "-s", throughMount.string(), mounted.bigSource().string()});
    return {{"first read of a dataless " + sizeName(size) + " file vs curl -o", first, curl, "ratio >= 0.8"},
            {"second read of it vs cat of the content file", second, direct, "ratio >= 0.8"}};
}

TimedRow measureListing(MountedSystem& mounted, const fs::path& work) {
    auto local = work / "wide";
    files::createDirectories(local);
    for (int i = 0; i < wideChildren; ++i) {
        std::ofstream(local / ("file-" + std::to_string(i) + ".txt")) << "x";
    }
    auto throughMount = mounted.folder() / "wide";
    run({"ls", "-l", throughMount.string()});
    if (std::distance(fs::directory_iterator(throughMount), fs::directory_iterator()) != wideChildren) {
        fail("the mounted folder does not list every file");
    }
    double ours = 1e300, reference = 1e300;
    for (int round = 0; round < 2 * rounds; ++round) {
        reference = std::min(reference, seconds([&] { run({"ls", "-l", local.string()}); }));
        ours = std::min(ours, seconds([&] { run({"ls", "-l", throughMount.string()}); }));
    }
    return {"ls -l of a listed folder of 10,000 files vs a local one", ours, reference,
            "ratio >= 0.33, i.e. at most 3x the time"};
}

std::vector<TimedRow> measureWrites(MountedSystem& mounted, const fs::path& work, std::int64_t size) {
    auto count = "count=" + std::to_string(size / MiB);
    double written = 1e300, local = 1e300, upload = 1e300, curl = 1e300;
    for (int round = 0; round < rounds; ++round) {
        auto name = "written-" + std::to_string(round) + ".bin";
        auto localFile = work / name;
        local = std::min(
            local, seconds([&] {
                run({"dd", "if=/dev/zero", "of=" + localFile.string(), "bs=1M", count, "status=none"});
            }));
        written = std::min(written, seconds([&] {
                               run({"dd", "if=/dev/zero", "of=" + (mounted.folder() / name).string(), "bs=1M",
                                    count, "status=none"});
                               mounted.waitUntilReleased();
                           }));
        upload = std::min(upload, seconds([&] { mounted.replica().drain(); }));
        auto sent = mounted.drive().findPath({name});
        if (!sent || sent->size() != size) {
            fail("the written file did not reach the server whole");
        }
        curl = std::min(curl, seconds([&] {
                            run({"curl", "-sS", "--fail", "-H", "Authorization: Bearer " + token, "-H",
                                 "Content-Type: application/octet-stream", "-T", localFile.string(),
                                 mounted.newFileUrl("curl-" + name)});
                        }));
        files::remove(localFile);
        mounted.drive().remove(mounted.drive().findPath({"curl-" + name})->key);
        files::remove(mounted.folder() / name);
        mounted.waitUntilReleased();
        mounted.replica().drain();
    }
    return {{"dd of " + sizeName(size) + " into the mount vs a local folder", written, local, "ratio >= 0.5"},
            {"its upload vs curl -T", upload, curl, "none set; stated"}};
}

// stat, ls -l and cat of the materialised files of "near" while programs wait in their opens of the
// dripping files, against the same with nobody waiting.
TimedRow measureWhileOpensWait(MountedSystem& mounted) {
    auto near = mounted.folder() / "near";
    std::vector<std::string> statAll = {"stat"}, catAll = {"cat"};
    for (int i = 0; i < nearFiles; ++i) {
        auto file = (near / ("near-" + std::to_string(i) + ".txt")).string();
        statAll.push_back(file);
        catAll.push_back(file);
    }
    auto useNear = [&] {
        run(statAll);
        run({"ls", "-l", near.string()});
        run(catAll);
    };
    useNear();
    double alone = 1e300;
    for (int round = 0; round < rounds; ++round) {
        alone = std::min(alone, seconds(useNear));
    }
    mounted.dripDownloads();
    std::vector<std::unique_ptr<extension_test::StartedProgram>> waiting;
    for (int i = 0; i < waitingOpens; ++i) {
        auto file = mounted.folder() / ("dripping-" + std::to_string(i % drippingFiles) + ".bin");
        waiting.push_back(
            std::make_unique<extension_test::StartedProgram>(std::vector<std::string>{"cat", file.string()}));
    }
    auto deadline = Clock::now() + bound;
    while (!std::all_of(waiting.begin(), waiting.end(),
                        [](const auto& program) { return program->isInSystemCall(SYS_openat); })) {
        if (Clock::now() > deadline) {
            fail("the readers of the dripping files did not all wait in their opens");
        }
        std::this_thread::sleep_for(10ms);
    }
    double crowded = 1e300;
    for (int round = 0; round < rounds; ++round) {
        crowded = std::min(crowded, seconds(useNear));
    }
    for (const auto& program : waiting) {
        if (program->waitForEnd(0ms)) {
            fail("a reader of a dripping file ended while it should wait");
        }
        program->kill(SIGKILL);
    }
    return {"stat, ls -l, cat of 50 files with 200 opens waiting vs none", crowded, alone,
            "ratio >= 0.67, i.e. at most 1.5x the time"};
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) * MiB;
    if (size <= 0) {
        fail("usage: bench_mount [MiB]");
    }
    fileprovider_test::TemporaryEnvironment environment;
    auto work = environment.folder() / "local";
    files::createDirectories(work);
    MountedSystem mounted(environment, size);
    try {
        mounted.mount();
    } catch (const MountError& error) {
        std::printf("bench_mount: skipped, this machine cannot mount a FUSE file system (it needs /dev/fuse "
                    "and the right to mount): %s\n",
                    error.what());
        return 0;
    }
    std::vector<TimedRow> rows = measureReads(mounted, work, size);
    rows.push_back(measureListing(mounted, work));
    for (auto& row : measureWrites(mounted, work, size)) {
        rows.push_back(std::move(row));
    }
    rows.push_back(measureWhileOpensWait(mounted));
    std::printf("\nThe mounted drive against the fake server on loopback (best of %d; ls -l best of %d):\n",
                rounds, 2 * rounds);
    for (const auto& row : rows) {
        printRow(row, 58);
    }
    return 0;
}

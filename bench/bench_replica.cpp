// The replica engine at drive scale, against a lean extension of its own so that the replica's share is
// what is measured. Prints each figure beside its reference, measured in the same run:
//   - create + write 4 KiB + release in a replica of 100,000 items against 1,000 items;
//   - stat by path in a folder of 100,000 children against one of 100;
//   - first listing of the 100th folder of 1,000 files against the first ones;
//   - the longest wait of stats, a listing and a read while a fetch of another file is held 2 s;
//   - 128 KiB reads through a handle against pread on one descriptor;
//   - memory per item of a 100,000-item domain, replica and extension together;
//   - the start of a replica stored with 100,000 items against the sqlite3 program reading its rows,
//     and its peak memory.
//
//   bench_replica                  everything
//   bench_replica memory           (internal) the memory figure, in a process of its own
//   bench_replica start FOLDER     (internal) one start, in a process of its own
//   bench_replica store FOLDER     (internal) makes the stored replica that starts

#include "lean_extension.h"
#include "platform/fileprovider/host/replica.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <numeric>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures the replica through timed scenarios and prints each figure as a ratio or against a
// goal. Each scenario builds a Bench, which pairs a temporary folder with an in-memory tree of
// made-up files, then opens a replica on it and times calls into that replica. Scenarios whose
// memory or start-up must be seen alone run in a child: the program starts itself again with a
// mode word, the child prints bare numbers, and the parent parses them from a pipe. A tree is
// filled before its replica is opened, and folders are listed before calls that should find their
// items known.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace platform::fileprovider;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy so that the caller's samples keep their order. With an even count this picks the
// upper of the two middle values: 350 samples give index 175, the 176th smallest. The samples must
// not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A field of /proc/self/status in kB.
std::int64_t status(const char* field) {
    // The field is passed with its colon, as in "VmRSS:". The one extra character skipped is the
    // tab after it, and stoll passes over the padding and stops before " kB". A field that is not
    // found gives 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) {
            return std::stoll(line.substr(std::strlen(field) + 1));
        }
    }
    return 0;
}

// The set-up of one scenario: it owns the folder, the extension and the replica. The replica stays
// null until open is called, so grow comes first, then open, then the first use of the replica.
struct Bench {
    fs::path folder;
    std::shared_ptr<LeanExtension> extension;
    std::unique_ptr<Replica> replica;

    explicit Bench(const std::string& name) {
        folder = files::makeTemporaryDirectory("bench-replica-" + name);
        extension = std::make_shared<LeanExtension>(folder / "store" / "tmp");
    }
    ~Bench() {
        // The replica goes before its folder does, so that no replica is still at work on files
        // that are being deleted. The error code overload keeps a failed removal from throwing out
        // of the destructor.
        replica.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void open() {
        replica = std::make_unique<Replica>(
            Replica::Configuration{
                .domain = Domain{DomainIdentifier{"bench"}, "Bench"},
                .storeFolder = folder / "store",
                .mountFolder = folder / "mount",
                .callTimeout = 60s,
                // Nothing is sent while the bookkeeping is measured.
                .settleDelay = std::chrono::hours(1),
            },
            extension);
    }
    // Folders of files below the root, all listed.
    std::vector<std::uint32_t> grow(int folders, int filesPerFolder, const std::string& prefix = "Folder ") {
        // Adds to the extension alone and returns the folder numbers in the order of creation. The
        // index is appended to the prefix even for a single folder, which is why "Big" is later
        // addressed as "/Big0". Zero files per folder is valid and gives an empty folder.
        std::vector<std::uint32_t> made;
        for (int folder = 0; folder < folders; ++folder) {
            auto number = extension->addFolder(LeanExtension::root, prefix + std::to_string(folder));
            for (int file = 0; file < filesPerFolder; ++file) {
                extension->addFile(number, "Quarterly report " + std::to_string(file) + ".pdf", 100000);
            }
            made.push_back(number);
        }
        return made;
    }
};

// MARK: create + write + release

double createCost(int items) {
    Bench bench("create-" + std::to_string(items));
    bench.grow(items / 1000, 1000);
    bench.open();
    auto& replica = *bench.replica;
    ItemId folder = noItem;
    // Listing each folder makes the replica learn its files; without this it would hold little
    // more than the root's entries. The last folder listed becomes the target.
    for (const auto& entry : replica.list(replica.rootId())) {
        replica.list(entry.id);
        folder = entry.id;
    }
    std::string bytes(4096, 'x');
    std::vector<double> costs;
    for (int number = 0; number < 400; ++number) {
        auto start = Clock::now();
        auto made = replica.create(folder, "new " + std::to_string(number) + ".txt");
        made.handle->write(0, std::span<const char>(bytes.data(), bytes.size()));
        // Dropping the handle is the release, so it has to come before the clock is read below.
        made.handle.reset();
        // The first 50 rounds are warm-up and leave 350 samples. They still create files, so the
        // target folder ends with 1,400.
        if (number >= 50) {
            costs.push_back(secondsSince(start));
        }
    }
    return median(costs);
}

// MARK: stat by path

struct StatCosts {
    double big = 0;
    double small = 0;
    // In the folder of 100,000, over 100 of its names only: what the CPU caches do for the small one.
    double bigFewNames = 0;
};

StatCosts statCosts() {
    Bench bench("stat");
    bench.grow(1, 100000, "Big");
    bench.grow(1, 100, "Small");
    bench.open();
    auto& replica = *bench.replica;
    replica.list("/Big0");
    replica.list("/Small0");
    // The fixed seed makes every run of the program ask for the same sequence of names.
    std::mt19937 random(7);
    auto costOf = [&](const std::string& folder, int children, int offset = 0) {
        // The paths are built before the clock starts, so neither the random numbers nor the
        // joining of strings is counted.
        std::vector<std::string> paths;
        for (int i = 0; i < 20000; ++i) {
            paths.push_back(folder + "/Quarterly report " +
                            std::to_string(offset + int(random() % children)) + ".pdf");
        }
        auto start = Clock::now();
        for (const auto& path : paths) {
            replica.stat(path);
        }
        // The mean over 20,000 calls, because a single stat is too short to time well by itself.
        return secondsSince(start) / double(paths.size());
    };
    std::vector<double> big, small, few;
    // The three cases take turns within a round, so that a slow spell of the machine touches all
    // of them rather than one. The median of seven rounds then drops the outliers.
    for (int round = 0; round < 7; ++round) {
        big.push_back(costOf("/Big0", 100000));
        small.push_back(costOf("/Small0", 100));
        // Offset 50,000 with 100 children picks the names 50000 to 50099. The folder stays big
        // while the set of names touched is as small as in the small folder.
        few.push_back(costOf("/Big0", 100, 50000));
    }
    return {median(big), median(small), median(few)};
}

// MARK: first listings

std::pair<double, double> listingCosts() {
    Bench bench("listing");
    auto folders = bench.grow(101, 1000);
    bench.open();
    auto& replica = *bench.replica;
    auto entries = replica.list(replica.rootId());
    // "Folder " is seven characters long, so the rest is the number. Sorting as text would put
    // "Folder 10" before "Folder 2".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.filename.substr(7)) < std::stoi(b.filename.substr(7));
    });
    // The first listing warms what any listing needs.
    replica.list(entries[0].id);
    std::vector<double> costs;
    // Each folder is listed once here, since a second listing would no longer be a first one.
    // costs[0] belongs to Folder 1 and costs[99] to Folder 100, so the two groups below are
    // Folders 1 to 5 and 96 to 100.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        auto start = Clock::now();
        replica.list(entries[i].id);
        costs.push_back(secondsSince(start));
    }
    std::vector<double> first(costs.begin(), costs.begin() + 5);
    std::vector<double> last(costs.end() - 5, costs.end());
    return {median(first), median(last)};
}

// MARK: waits during a held fetch

struct Waits {
    double longest = 0;
    double fetch = 0;
};

Waits waitsDuringFetch() {
    Bench bench("waits");
    auto folders = bench.grow(1, 1000, "Docs");
    auto slow = bench.extension->addFile(folders[0], "slow.bin", 1000);
    // Set before the replica is opened, so no call can reach this file at its normal speed.
    bench.extension->slowDown(slow, 2s);
    bench.open();
    auto& replica = *bench.replica;
    auto docs = replica.lookup(replica.rootId(), "Docs0").id;
    replica.list(docs);
    ItemId materialised = replica.lookup(docs, "Quarterly report 1.pdf").id;
    // Opened and released once before the measuring starts, so that the open measured further down
    // is not the first one of this file.
    replica.open(materialised, OpenMode{}).reset();

    Waits waits;
    // Atomic because the main thread reads it while the fetch thread may be setting it.
    std::atomic<bool> fetched = false;
    auto fetchStart = Clock::now();
    std::thread fetch([&] {
        replica.open(replica.lookup(docs, "slow.bin").id, OpenMode{}).reset();
        waits.fetch = secondsSince(fetchStart);
        fetched = true;
    });
    // Gives the thread a head start, so that its fetch should be under way before the first
    // measured call. About 1.9 s of the hold is then left for the calls below.
    std::this_thread::sleep_for(100ms);
    // Keeps the longest single call rather than a mean, since one call stuck behind the fetch
    // would vanish in the average of a thousand quick ones.
    auto measured = [&](auto call) {
        auto start = Clock::now();
        call();
        waits.longest = std::max(waits.longest, secondsSince(start));
    };
    std::mt19937 random(3);
    for (int i = 0; i < 1000; ++i) {
        measured(
            [&] { replica.stat("/Docs0/Quarterly report " + std::to_string(random() % 1000) + ".pdf"); });
    }
    measured([&] { replica.list(docs); });
    measured([&] {
        auto handle = replica.open(materialised, OpenMode{});
        std::vector<char> buffer(4096);
        handle->read(0, buffer);
    });
    // Read before the join, because afterwards it would be true in every case. If it is already
    // set, some of the calls may have run with no fetch beside them.
    bool fetchEndedFirst = fetched;
    // The thread refers to locals of this function and writes waits.fetch, so it must have ended
    // before waits is returned.
    fetch.join();
    if (fetchEndedFirst) {
        std::printf("  (the held fetch ended before the other calls: the figure is not meaningful)\n");
    }
    return waits;
}

// MARK: reads through a handle

std::pair<double, double> readThroughputs() {
    constexpr std::uint32_t size = 64 << 20;
    constexpr std::size_t chunk = 128 << 10;
    Bench bench("reads");
    auto folders = bench.grow(1, 0, "Data");
    bench.extension->addFile(folders[0], "large.bin", size);
    bench.open();
    auto& replica = *bench.replica;
    auto handle = replica.open(replica.resolve("/Data0/large.bin"), OpenMode{});
    char linked[4096];
    // The link in /proc names the file behind the handle's descriptor, so the reference reads the
    // very same file. readlink writes no terminating null, which is why the string below is built
    // from the returned length.
    auto length =
        ::readlink(("/proc/self/fd/" + std::to_string(handle->descriptor())).c_str(), linked, sizeof linked);
    int fd = ::open(std::string(linked, std::size_t(length)).c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(chunk);
    auto throughput = [&](auto read) {
        auto start = Clock::now();
        for (int pass = 0; pass < 4; ++pass) {
            for (std::int64_t offset = 0; offset < size; offset += chunk) {
                read(offset);
            }
        }
        return 4.0 * size / secondsSince(start);
    };
    std::vector<double> throughHandle, direct;
    // Both sides share one buffer and alternate within each round, so that they meet the same
    // state of the machine.
    for (int round = 0; round < 5; ++round) {
        throughHandle.push_back(throughput([&](std::int64_t offset) { handle->read(offset, buffer); }));
        direct.push_back(
            throughput([&](std::int64_t offset) { ::pread(fd, buffer.data(), chunk, off_t(offset)); }));
    }
    ::close(fd);
    return {median(throughHandle), median(direct)};
}

// MARK: in processes of their own

int memoryMode() {
    // Hands free heap pages back to the system, so the resident size before and after reflects
    // memory in use rather than what the allocator keeps.
    malloc_trim(0);
    std::int64_t before = status("VmRSS:");
    {
        Bench bench("memory");
        bench.grow(100, 1000);
        bench.open();
        auto& replica = *bench.replica;
        for (const auto& entry : replica.list(replica.rootId())) {
            replica.list(entry.id);
        }
        malloc_trim(0);
        std::int64_t after = status("VmRSS:");
        // Turns kB into bytes and divides by the number of files: growth of 50,000 kB would print
        // 512. It is taken inside the block, while the replica and the extension are both still
        // alive.
        std::printf("%.0f\n", double(after - before) * 1024.0 / 100000.0);
    }
    return 0;
}

// The extension made here is given no files, so the items counted at the end come from the store.
// The line printed is seconds, peak growth in MiB and the count, in the order startFigures scans
// them.
int startMode(const fs::path& folder) {
    std::int64_t before = status("VmRSS:");
    auto start = Clock::now();
    {
        Replica replica(
            Replica::Configuration{
                .domain = Domain{DomainIdentifier{"bench"}, "Bench"},
                .storeFolder = folder,
                .mountFolder = "/nonexistent",
                .callTimeout = 60s,
            },
            std::make_shared<LeanExtension>(folder / "tmp"));
        // Taken right after the constructor, before the status file is read or anything is
        // printed.
        double elapsed = secondsSince(start);
        std::printf("%f %f %lld\n", elapsed, double(status("VmHWM:") - before) / 1024.0,
                    static_cast<long long>(replica.statistics().files));
    }
    return 0;
}

// The standard output of a run of the program, and its wall time.
std::pair<std::string, double> run(std::vector<std::string> arguments, bool keepOutput = true) {
    int output[2];
    if (::pipe(output) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    } else {
        // The pipe then stays empty, but it still reports its end when the child exits, so the
        // read loop below serves both cases.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    auto start = Clock::now();
    int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // posix_spawnp returns the error number itself, so zero means that the child was started.
    if (failed != 0) {
        ::close(output[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    std::string text;
    char chunk[4096];
    // The output is drained before waitpid, since a child that filled the pipe would block and
    // never exit. The loop can end because the parent has already closed its own copy of the write
    // end.
    for (ssize_t count; (count = ::read(output[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, std::size_t(count));
    }
    ::close(output[0]);
    int result = 0;
    ::waitpid(pid, &result, 0);
    return {text, secondsSince(start)};
}

// Resolves the running binary, so starting it again does not depend on argv[0] or the current
// folder.
std::string self() {
    return fs::read_symlink("/proc/self/exe").string();
}

// A stored replica of 100 folders of 1,000 listed files in the folder.
void storeMode(const fs::path& store) {
    auto extension = std::make_shared<LeanExtension>(store / "tmp");
    for (int folder = 0; folder < 100; ++folder) {
        auto number = extension->addFolder(LeanExtension::root, "Folder " + std::to_string(folder));
        for (int file = 0; file < 1000; ++file) {
            extension->addFile(number, "Quarterly report " + std::to_string(file) + ".pdf", 100000);
        }
    }
    Replica replica(
        Replica::Configuration{
            .domain = Domain{DomainIdentifier{"bench"}, "Bench"},
            .storeFolder = store,
            .mountFolder = "/nonexistent",
            .callTimeout = 60s,
        },
        extension);
    // The listings give the replica its items to store. It is destroyed when the function returns,
    // so the store is no longer in use when the next process opens it.
    for (const auto& entry : replica.list(replica.rootId())) {
        replica.list(entry.id);
    }
}

void startFigures() {
    // Used for its temporary folder and the clean-up. Its open is never called, so no second
    // replica sits on the store while the children run.
    Bench bench("start");
    fs::path store = bench.folder / "store";
    storeMode(store);
    std::vector<double> ours, reference, peaks;
    for (int round = 0; round < 3; ++round) {
        auto [text, wall] = run({self(), "start", store.string()});
        double seconds = 0, peak = 0;
        long long items = 0;
        std::sscanf(text.c_str(), "%lf %lf %lld", &seconds, &peak, &items);
        ours.push_back(seconds);
        peaks.push_back(peak);
        // The reference is the whole run of sqlite3 from spawn to exit, with its rows sent to
        // /dev/null. Our own figure is the one the child measured around its constructor.
        reference.push_back(
            run({"sqlite3", (store / "replica.db").string(), "SELECT * FROM items;"}, false).second);
    }
    // The fastest of three rounds on each side, as other work on the machine can only add time.
    // For memory the largest peak is reported instead, so that the goal is held against the worst
    // round.
    double ourStart = *std::min_element(ours.begin(), ours.end());
    double cli = *std::min_element(reference.begin(), reference.end());
    std::printf("start of a replica of 100,000 items: %.3f s, sqlite3 reading its rows %.3f s: %.2fx (goal "
                "at most 2x)\n",
                ourStart, cli, ourStart / cli);
    std::printf("  peak memory growth at the start: %.1f MiB (goal under 100 MiB)\n",
                *std::max_element(peaks.begin(), peaks.end()));
}

} // namespace

// The mode words are handled first, so a child does its one task and never starts children for the
// full set. A start or store without its folder falls through to the full run.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "memory") {
        return memoryMode();
    }
    if (argc >= 3 && std::string(argv[1]) == "start") {
        return startMode(argv[2]);
    }
    if (argc >= 3 && std::string(argv[1]) == "store") {
        storeMode(argv[2]);
        return 0;
    }
    std::printf("replica engine, lean extension, figures of one run\n");

    double small = createCost(1000);
    double large = createCost(100000);
    std::printf("create + write 4 KiB + release: %.1f us at 100,000 items, %.1f us at 1,000: %.2fx (goal at "
                "most 1.5x)\n",
                large * 1e6, small * 1e6, large / small);

    auto stats = statCosts();
    std::printf(
        "stat by path: %.2f us in a folder of 100,000, %.2f us in one of 100: %.2fx (goal at most 1.5x)\n",
        stats.big * 1e6, stats.small * 1e6, stats.big / stats.small);
    std::printf("  the same over 100 of the 100,000 names: %.2f us, %.2fx the folder of 100\n",
                stats.bigFewNames * 1e6, stats.bigFewNames / stats.small);

    auto [first, last] = listingCosts();
    std::printf("first listing of 1,000 files: %.2f ms for the 100th folder, %.2f ms for the first: %.2fx "
                "(goal at most 1.5x)\n",
                last * 1e3, first * 1e3, last / first);

    auto waits = waitsDuringFetch();
    std::printf("longest wait of 1,000 stats, a listing and a read while another fetch is held 2 s: %.2f ms "
                "(goal under 10 ms; the fetch took %.2f s)\n",
                waits.longest * 1e3, waits.fetch);

    auto [handle, direct] = readThroughputs();
    std::printf("128 KiB reads through a handle: %.0f MiB/s, pread on one descriptor %.0f MiB/s: %.2f (goal "
                "at least 0.8)\n",
                handle / (1 << 20), direct / (1 << 20), handle / direct);

    // Run in a fresh process because heap left over from the scenarios above would blur the growth
    // of the resident size.
    auto [perItem, wall] = run({self(), "memory"});
    std::printf(
        "memory per item of a 100,000-item domain, replica and extension: %s bytes (goal at most 1,000)\n",
        perItem.substr(0, perItem.find('\n')).c_str());

    startFigures();
    return 0;
}

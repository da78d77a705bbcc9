// Loading a large index and one `remember`, against nlohmann/json alone on the same snapshot: parsing it,
// and serialising plus atomically writing it. Prints the ratios and the memory the loaded index holds.

#include "drivekit/collection_index.h"
#include "drivekit/json.h"
#include "platform/foundation/files.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>

namespace {

namespace files = platform::foundation::files;
using drivekit::CollectionIndex;
using drivekit::DriveEntry;

constexpr int collectionCount = 100;
constexpr int childrenPerCollection = 1000;

std::filesystem::path workFolder;
std::filesystem::path indexFile;
std::string snapshotBytes;

DriveEntry fileEntry(int number) {
    DriveEntry entry;
    entry.key = "f" + std::to_string(number);
    entry.kind = "file";
    entry.name = "Quarterly report " + std::to_string(number) + ".pdf";
    entry.size = 100000 + number;
    entry.mime = "application/pdf";
    entry.etag = "\"e" + std::to_string(number * 7919) + "\"";
    entry.version = number % 9 + 1;
    entry.createdAt = platform::foundation::Instant(std::chrono::seconds(1714557600 + number));
    entry.modifiedAt = platform::foundation::Instant(std::chrono::seconds(1714644000 + number));
    entry.webUrl = platform::foundation::Url::parse("https://ormvale.example/drive/files/" + entry.key);
    return entry;
}

DriveEntry folderEntry(int number) {
    DriveEntry entry;
    entry.key = "c" + std::to_string(number);
    entry.kind = "folder";
    entry.name = "Project " + std::to_string(number);
    entry.isCollection = true;
    entry.canContain = true;
    entry.modifiedAt = platform::foundation::Instant(std::chrono::seconds(1714644000 + number));
    entry.webUrl = platform::foundation::Url::parse("https://ormvale.example/drive/folders/" + entry.key);
    return entry;
}

// "root" lists the other 99 collections and some files; every collection lists 1000 entries.
std::map<std::string, std::vector<DriveEntry>> listings() {
    std::map<std::string, std::vector<DriveEntry>> out;
    int nextFile = 0;
    auto& root = out["root"];
    for (int folder = 1; folder < collectionCount; ++folder) {
        root.push_back(folderEntry(folder));
    }
    while (root.size() < childrenPerCollection) {
        root.push_back(fileEntry(nextFile++));
    }
    for (int folder = 1; folder < collectionCount; ++folder) {
        auto& children = out["c" + std::to_string(folder)];
        for (int i = 0; i < childrenPerCollection; ++i) {
            children.push_back(fileEntry(nextFile++));
        }
    }
    return out;
}

void prepare() {
    workFolder = files::makeTemporaryDirectory("bench-collection-index");
    indexFile = workFolder / "index-bench.json";
    CollectionIndex index(indexFile);
    index.commit(listings(), {"c1"}, "cursor-1");
    snapshotBytes = files::readFile(indexFile);
}

std::size_t allocatedBytes() {
    return mallinfo2().uordblks;
}

void ReferenceParse(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(snapshotBytes));
    }
}

void Load(benchmark::State& state) {
    for (auto _ : state) {
        CollectionIndex index(indexFile);
        benchmark::DoNotOptimize(index.cursor());
    }
}

void ReferenceSerializeAndWrite(benchmark::State& state) {
    auto document = nlohmann::json::parse(snapshotBytes);
    auto target = workFolder / "reference.json";
    for (auto _ : state) {
        files::atomicWrite(target, document.dump());
    }
}

void Remember(benchmark::State& state) {
    CollectionIndex index(indexFile);
    auto entry = fileEntry(5);
    int round = 0;
    for (auto _ : state) {
        entry.version = ++round;
        index.remember(entry, round % 2 == 0 ? "c1" : "c2");
    }
}

// Five rounds each; the ratios use each one's fastest round, the one least disturbed by other work.
BENCHMARK(ReferenceParse)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ReferenceSerializeAndWrite)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Remember)->Unit(benchmark::kMillisecond)->Repetitions(5);

void printRatio(const RatioReporter& reporter, const char* label, const char* measured,
                const char* reference) {
    auto a = reporter.seconds.find(measured);
    auto b = reporter.seconds.find(reference);
    if (a != reporter.seconds.end() && b != reporter.seconds.end()) {
        std::printf("%-44s %6.2f  (%.1f ms / %.1f ms, goal <= 1.50)\n", label, a->second / b->second,
                    a->second * 1e3, b->second * 1e3);
    }
}

void printMemory() {
    auto before = allocatedBytes();
    auto index = std::make_unique<CollectionIndex>(indexFile);
    auto held = allocatedBytes() - before;
    std::printf("%-44s %6.2f  (%zu bytes held / %zu bytes of snapshot, goal < 4)\n",
                "memory: loaded index / snapshot", double(held) / double(snapshotBytes.size()), held,
                snapshotBytes.size());
    before = allocatedBytes();
    auto document = std::make_unique<nlohmann::json>(nlohmann::json::parse(snapshotBytes));
    held = allocatedBytes() - before;
    std::printf("%-44s %6.2f\n", "memory: nlohmann document / snapshot",
                double(held) / double(snapshotBytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nsnapshot: %d collections, %d records, %zu bytes\n", collectionCount,
                collectionCount * childrenPerCollection, snapshotBytes.size());
    printRatio(reporter, "load / nlohmann parse", "Load", "ReferenceParse");
    printRatio(reporter, "remember / nlohmann serialise + atomic write", "Remember",
               "ReferenceSerializeAndWrite");
    printMemory();
    std::filesystem::remove_all(workFolder);
    benchmark::Shutdown();
}

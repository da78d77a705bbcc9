#include "drivekit/activity_log.h"
#include "drivekit/json.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"
#include "temporary_folder.h"
#include "tests/platform/permission_bits.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using drivekit::ActivityEntry;
using drivekit::ProviderHealth;
using platform::foundation::Instant;
using Kind = ActivityEntry::Kind;
using Problem = ProviderHealth::Problem;
using namespace std::chrono_literals;
namespace files = platform::foundation::files;

extern char** environ;

namespace {

const Instant t0{std::chrono::seconds(1714557600)};
// The whole seconds nearest the ends of an instant's range.
const Instant earliest = *drivekit::Json::parseTime("1677-09-21T00:12:44Z");
const Instant latest = *drivekit::Json::parseTime("2262-04-11T23:47:16Z");

ActivityEntry entry(std::string name, std::string domainId, std::optional<std::string> key, Kind kind,
                    Instant at) {
    return ActivityEntry(platform::foundation::Uuid::random(), std::move(domainId), std::move(key),
                         std::move(name), kind, at, std::nullopt, std::nullopt);
}

std::vector<std::string> namesOf(const std::vector<ActivityEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

std::optional<ino_t> inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_ino;
}

class ActivityLog : public ::testing::Test {
protected:
    std::filesystem::path directory() const { return folder.path() / "group"; }
    std::filesystem::path activityFile() const { return directory() / "activity.json"; }
    std::filesystem::path healthFile() const { return directory() / "health.json"; }

    void writeFile(const std::filesystem::path& file, std::string_view bytes) const {
        files::createDirectories(file.parent_path());
        files::atomicWrite(file, bytes);
    }

    // Newest first, as the log keeps them.
    void writeEntries(const std::vector<ActivityEntry>& entries) const {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : entries) {
            list.push_back(e.encode());
        }
        writeFile(activityFile(), drivekit::Json::serialize(list));
    }

    nlohmann::json fileJson(const std::filesystem::path& file) const {
        return nlohmann::json::parse(files::readFile(file));
    }

    TemporaryFolder folder;
    drivekit::ActivityLog log{directory()};
};

} // namespace

TEST_F(ActivityLog, ConstructionTouchesNothing) {
    drivekit::ActivityLog untouched(directory());
    EXPECT_EQ(untouched.directory(), directory());
    EXPECT_FALSE(std::filesystem::exists(directory()));
    EXPECT_TRUE(untouched.recent(12).empty());
    EXPECT_EQ(untouched.health("acme.example"), ProviderHealth{});
    EXPECT_FALSE(untouched.modified());
    EXPECT_FALSE(std::filesystem::exists(directory()));
}

TEST_F(ActivityLog, LikeEntriesWithinAMinuteCoalesce) {
    struct Case {
        const char* title;
        std::vector<ActivityEntry> existing;
        ActivityEntry added;
        std::vector<std::string> expected;
    } cases[] = {
        {"30 s older",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::uploaded, t0 + 30s),
         {"new"}},
        {"59.5 s older",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::uploaded, t0 + 59500ms),
         {"new"}},
        {"30 s newer",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::uploaded, t0 - 30s),
         {"new"}},
        {"60 s apart",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::uploaded, t0 + 60s),
         {"new", "old"}},
        {"60 s apart backwards",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::uploaded, t0 - 60s),
         {"new", "old"}},
        {"other kind",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "k", Kind::newVersion, t0 + 1s),
         {"new", "old"}},
        {"other domain",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "e", "k", Kind::uploaded, t0 + 1s),
         {"new", "old"}},
        {"other key",
         {entry("old", "d", "k", Kind::uploaded, t0)},
         entry("new", "d", "j", Kind::uploaded, t0 + 1s),
         {"new", "old"}},
        {"no key on the old one",
         {entry("old", "d", std::nullopt, Kind::refused, t0)},
         entry("new", "d", "k", Kind::refused, t0 + 1s),
         {"new", "old"}},
        {"no key on the new one",
         {entry("old", "d", "k", Kind::refused, t0)},
         entry("new", "d", std::nullopt, Kind::refused, t0 + 1s),
         {"new", "old"}},
        {"no key on either",
         {entry("old", "d", std::nullopt, Kind::refused, t0)},
         entry("new", "d", std::nullopt, Kind::refused, t0 + 1s),
         {"new", "old"}},
        {"five centuries apart",
         {entry("old", "d", "k", Kind::uploaded, latest)},
         entry("new", "d", "k", Kind::uploaded, earliest),
         {"new", "old"}},
        {"five centuries apart backwards",
         {entry("old", "d", "k", Kind::uploaded, earliest)},
         entry("new", "d", "k", Kind::uploaded, latest),
         {"new", "old"}},
        {"deep in the list",
         {entry("b", "d", "kb", Kind::moved, t0 + 20s), entry("c", "d", "kc", Kind::moved, t0 + 10s),
          entry("like", "d", "k", Kind::moved, t0), entry("e", "d", "ke", Kind::moved, t0 - 10s)},
         entry("new", "d", "k", Kind::moved, t0 + 25s),
         {"new", "b", "c", "e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        writeEntries(c.existing);
        log.append(c.added);
        EXPECT_EQ(namesOf(log.recent(drivekit::ActivityLog::capacity)), c.expected);
    }
}

TEST_F(ActivityLog, KeepsTheNewestSixty) {
    for (int i = 0; i < 61; ++i) {
        log.append(entry("n" + std::to_string(i), "d", "k" + std::to_string(i), Kind::uploaded, t0));
    }
    auto all = log.recent(100);
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front().name, "n60");
    EXPECT_EQ(all.back().name, "n1");
    EXPECT_EQ(fileJson(activityFile()).size(), 60u);

    std::vector<ActivityEntry> overfull;
    for (int i = 0; i < 70; ++i) {
        overfull.push_back(entry("o" + std::to_string(i), "d", std::nullopt, Kind::refused, t0));
    }
    writeEntries(overfull);
    log.append(entry("latest", "d", std::nullopt, Kind::refused, t0));
    all = log.recent(100);
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front().name, "latest");
    EXPECT_EQ(all.back().name, "o58");
}

TEST_F(ActivityLog, RecentTakesTheNewest) {
    EXPECT_TRUE(log.recent(12).empty());
    for (const char* name : {"a", "b", "c"}) {
        log.append(entry(name, "d", std::nullopt, Kind::refused, t0));
    }
    struct Case {
        std::size_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {2, {"c", "b"}},
        {3, {"c", "b", "a"}},
        {12, {"c", "b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(namesOf(log.recent(c.limit)), c.expected);
    }
}

TEST_F(ActivityLog, AbsentFieldsAreLeftOutOfTheFile) {
    log.append(entry("New.txt", "d", std::nullopt, Kind::refused, t0));
    auto written = fileJson(activityFile());
    ASSERT_EQ(written.size(), 1u);
    for (const char* member : {"key", "detail", "code"}) {
        EXPECT_FALSE(written[0].contains(member)) << member;
    }
    EXPECT_EQ(written[0]["at"], "2024-05-01T10:00:00Z");
}

TEST_F(ActivityLog, RecordsOkAtMostEveryFiveSecondsWhileHealthy) {
    struct Step {
        const char* title;
        std::optional<Problem> problem; // none: recordOk
        Instant at;
        bool rewrites;
        ProviderHealth expected;
    } steps[] = {
        {"first OK", std::nullopt, t0, true, {t0, std::nullopt, std::nullopt}},
        {"3 s later", std::nullopt, t0 + 3s, false, {t0, std::nullopt, std::nullopt}},
        {"4.9 s later", std::nullopt, t0 + 4900ms, false, {t0, std::nullopt, std::nullopt}},
        {"earlier", std::nullopt, t0 - 10s, false, {t0, std::nullopt, std::nullopt}},
        {"6 s later", std::nullopt, t0 + 6s, true, {t0 + 6s, std::nullopt, std::nullopt}},
        {"unreachable", Problem::unreachable, t0 + 7s, true, {t0 + 6s, Problem::unreachable, t0 + 7s}},
        {"unreachable again", Problem::unreachable, t0 + 8s, false, {t0 + 6s, Problem::unreachable, t0 + 7s}},
        {"signed out", Problem::signedOut, t0 + 8s, true, {t0 + 6s, Problem::signedOut, t0 + 8s}},
        {"OK 3 s after the last OK clears the problem",
         std::nullopt,
         t0 + 9s,
         true,
         {t0 + 9s, std::nullopt, std::nullopt}},
        {"unreachable once more",
         Problem::unreachable,
         t0 + 10s,
         true,
         {t0 + 9s, Problem::unreachable, t0 + 10s}},
        {"OK at the start of the range clears it",
         std::nullopt,
         earliest,
         true,
         {earliest, std::nullopt, std::nullopt}},
        {"OK five centuries after the last",
         std::nullopt,
         latest,
         true,
         {latest, std::nullopt, std::nullopt}},
        {"OK five centuries before the last",
         std::nullopt,
         earliest,
         false,
         {latest, std::nullopt, std::nullopt}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        auto before = inodeOf(healthFile());
        if (step.problem) {
            log.recordProblem("d", *step.problem, step.at);
        } else {
            log.recordOk("d", step.at);
        }
        // Every write replaces the file, so a rewrite shows as a new inode.
        EXPECT_EQ(inodeOf(healthFile()) != before, step.rewrites);
        EXPECT_EQ(log.health("d"), step.expected);
    }
    EXPECT_EQ(log.health("other"), ProviderHealth{});
}

TEST_F(ActivityLog, ProblemWithoutAnyOkLeavesLastOkAbsent) {
    log.recordProblem("d", Problem::signedOut, t0);
    EXPECT_EQ(log.health("d"), (ProviderHealth{std::nullopt, Problem::signedOut, t0}));
    EXPECT_EQ(fileJson(healthFile()),
              nlohmann::json::parse(R"({"d":{"problem":"signedOut","problemAt":"2024-05-01T10:00:00Z"}})"));
}

TEST_F(ActivityLog, ForgetDropsOneDomain) {
    log.append(entry("a1", "a", "k1", Kind::uploaded, t0));
    log.append(entry("b1", "b", "k1", Kind::uploaded, t0));
    log.append(entry("a2", "a", "k2", Kind::uploaded, t0));
    log.append(entry("b2", "b", "k2", Kind::uploaded, t0));
    log.recordOk("a", t0);
    log.recordProblem("b", Problem::unreachable, t0);

    log.forget("a");
    EXPECT_EQ(namesOf(log.recent(10)), (std::vector<std::string>{"b2", "b1"}));
    EXPECT_EQ(log.health("a"), ProviderHealth{});
    EXPECT_EQ(log.health("b"), (ProviderHealth{std::nullopt, Problem::unreachable, t0}));
    EXPECT_EQ(log.health(std::vector<std::string>{"b", "a"}),
              (std::map<std::string, ProviderHealth>{{"a", ProviderHealth{}}, {"b", log.health("b")}}));

    auto activityBefore = inodeOf(activityFile());
    auto healthBefore = inodeOf(healthFile());
    log.forget("nobody");
    EXPECT_NE(inodeOf(activityFile()), activityBefore);
    EXPECT_NE(inodeOf(healthFile()), healthBefore);
    EXPECT_EQ(namesOf(log.recent(10)), (std::vector<std::string>{"b2", "b1"}));
}

TEST_F(ActivityLog, DamagedActivityReadsEmptyAndIsReplacedWhole) {
    writeEntries({entry("x", "d", "k1", Kind::moved, t0), entry("y", "d", "k2", Kind::moved, t0)});
    auto valid = files::readFile(activityFile());
    auto validEntry = valid.substr(1, valid.find("},{"));
    const std::string cases[] = {
        "",
        "[",
        "null",
        "{}",
        valid.substr(0, valid.size() / 2),
        "[" + validEntry + R"(,{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","domainId":"d","name":"n",
            "kind":"copied","at":"2024-05-01T10:00:00Z"}])",
        "[" + validEntry + R"(,{"domainId":"d","name":"n","kind":"moved","at":"2024-05-01T10:00:00Z"}])",
        std::string("\x00\x01\x02", 3),
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        writeFile(activityFile(), damaged);
        EXPECT_TRUE(log.recent(60).empty());
        auto added = entry("fresh", "d", "k1", Kind::moved, t0);
        log.append(added);
        EXPECT_EQ(log.recent(60), std::vector<ActivityEntry>{added});
        EXPECT_EQ(fileJson(activityFile()), nlohmann::json::array({added.encode()}));
    }
}

TEST_F(ActivityLog, DamagedHealthReadsEmptyAndIsReplacedWhole) {
    const std::string cases[] = {
        "",
        "{",
        "[]",
        R"({"a":5})",
        R"({"a":{"problem":"offline"}})",
        R"({"a":{"lastOkAt":"2024-05-01T10:00:00Z"},"c":{"lastOkAt":"soon"}})",
        R"({"a":{"lastOkAt":"2024-05-01T10:00:00Z"},"c":{"lastOk)",
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        writeFile(healthFile(), damaged);
        EXPECT_EQ(log.health("a"), ProviderHealth{});
        EXPECT_EQ(log.health(std::vector<std::string>{"a"}),
                  (std::map<std::string, ProviderHealth>{{"a", {}}}));
        log.recordProblem("b", Problem::unreachable, t0);
        EXPECT_EQ(
            fileJson(healthFile()),
            nlohmann::json::parse(R"({"b":{"problem":"unreachable","problemAt":"2024-05-01T10:00:00Z"}})"));
    }
}

TEST_F(ActivityLog, EntryThatCannotBeWrittenLeavesTheOldFile) {
    auto kept = entry("kept", "d", "k1", Kind::moved, t0);
    log.append(kept);
    auto before = files::readFile(activityFile());
    log.append(entry(std::string("not UTF-8 \xff"), "d", "k2", Kind::moved, t0));
    EXPECT_EQ(files::readFile(activityFile()), before);
    EXPECT_EQ(log.recent(60), std::vector<ActivityEntry>{kept});
}

TEST_F(ActivityLog, ModifiedIsTheFileTimeToTheNanosecond) {
    log.append(entry("a", "d", "k", Kind::moved, t0));
    struct timespec times[2] = {{1714557600, 123456789}, {1714557601, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, activityFile().c_str(), times, 0), 0);
    EXPECT_EQ(log.modified(),
              Instant(std::chrono::seconds(1714557601) + std::chrono::nanoseconds(987654321)));
}

TEST_F(ActivityLog, FoldersAndLockArePrivateAndNoTemporaryFilesRemain) {
    drivekit::ActivityLog nested(folder.path() / "a" / "b" / "group");
    nested.append(entry("a", "d", "k", Kind::moved, t0));
    nested.recordOk("d", t0);
    for (const auto& created : {folder.path() / "a", folder.path() / "a" / "b", nested.directory()}) {
        SCOPED_TRACE(created);
        EXPECT_EQ(permissionBitsOf(created), 0700u);
    }
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(nested.directory())) {
        names.insert(item.path().filename());
        EXPECT_EQ(permissionBitsOf(item.path()), 0600u) << item.path();
    }
    EXPECT_EQ(names, (std::set<std::string>{"activity.json", "activity.lock", "health.json"}));
    EXPECT_EQ(std::filesystem::file_size(nested.directory() / "activity.lock"), 0u);
}

TEST_F(ActivityLog, LockFileThatIsALinkIsNotFollowed) {
    std::filesystem::create_directories(directory());
    auto target = folder.path() / "elsewhere";
    std::filesystem::create_symlink(target, directory() / "activity.lock");
    auto added = entry("a", "d", "k", Kind::moved, t0);
    log.append(added);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(log.recent(1), std::vector<ActivityEntry>{added});
}

namespace {

// A blocked flock waiter shows in /proc/locks as "-> FLOCK ..." with the lock file's inode.
bool someoneWaitsFor(const std::filesystem::path& lockFile) {
    auto inode = ":" + std::to_string(*inodeOf(lockFile)) + " ";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(ActivityLog, WritersWaitForTheLock) {
    files::createDirectories(directory());
    auto lockFile = directory() / "activity.lock";
    std::optional<platform::foundation::FileLock> held = platform::foundation::FileLock::acquire(lockFile);
    auto added = entry("waited", "d", "k", Kind::moved, t0);
    std::thread writer([&] { log.append(added); });

    bool waiting = false;
    for (int attempt = 0; attempt < 10000 && !waiting; ++attempt) {
        waiting = someoneWaitsFor(lockFile);
        if (!waiting) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(waiting) << "the writer never waited for the lock";
    EXPECT_FALSE(std::filesystem::exists(activityFile()));
    held.reset();
    writer.join();
    EXPECT_EQ(log.recent(1), std::vector<ActivityEntry>{added});
}

namespace {

pid_t startWriter(const std::filesystem::path& directory, const std::string& domainId, int count,
                  int startPipe) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, startPipe, STDIN_FILENO);
    std::string countText = std::to_string(count);
    std::string directoryText = directory.string();
    char* arguments[] = {const_cast<char*>(ACTIVITY_LOG_WRITER), directoryText.data(),
                         const_cast<char*>(domainId.c_str()), countText.data(), nullptr};
    pid_t pid = -1;
    int result = posix_spawn(&pid, ACTIVITY_LOG_WRITER, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(result, 0) << "cannot start " << ACTIVITY_LOG_WRITER;
    return pid;
}

// Every version of the file a reader can see is whole.
void expectWholeJson(const std::filesystem::path& file) {
    auto bytes = files::readFileIfExists(file);
    if (bytes) {
        EXPECT_FALSE(nlohmann::json::parse(*bytes, nullptr, false).is_discarded()) << file;
    }
}

} // namespace

TEST_F(ActivityLog, TwoProcessesLoseNothing) {
    constexpr int perWriter = 30;
    int startPipe[2];
    ASSERT_EQ(::pipe2(startPipe, O_CLOEXEC), 0);
    pid_t first = startWriter(directory(), "alpha.example", perWriter, startPipe[0]);
    pid_t second = startWriter(directory(), "beta.example", perWriter, startPipe[0]);
    ::close(startPipe[0]);
    ::close(startPipe[1]);

    int finished = 0;
    while (finished < 2) {
        expectWholeJson(activityFile());
        expectWholeJson(healthFile());
        for (pid_t* pid : {&first, &second}) {
            int status = 0;
            if (*pid > 0 && ::waitpid(*pid, &status, WNOHANG) == *pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                *pid = -1;
                ++finished;
            }
        }
    }

    auto entries = log.recent(100);
    EXPECT_EQ(entries.size(), 2u * perWriter);
    std::set<std::string> ids;
    std::set<std::string> keys;
    for (const auto& e : entries) {
        ids.insert(e.id.uuidString());
        keys.insert(e.key.value_or(""));
    }
    EXPECT_EQ(ids.size(), entries.size());
    std::set<std::string> expectedKeys;
    for (const char* domain : {"alpha.example", "beta.example"}) {
        for (int i = 0; i < perWriter; ++i) {
            expectedKeys.insert(std::string(domain) + "-" + std::to_string(i));
        }
        auto health = log.health(domain);
        EXPECT_TRUE(health.lastOkAt) << domain;
        EXPECT_FALSE(health.problem) << domain;
    }
    EXPECT_EQ(keys, expectedKeys);
}

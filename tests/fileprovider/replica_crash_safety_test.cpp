// A child process changes files through the replica against the fake server and is killed (SIGKILL)
// at random points; after each kill the replica is opened again, its store inspected and its changes
// sent, and what the user sees is compared with every step the child had acknowledged.

#include "crash_model.h"
#include "extension_fixture.h"
#include "platform/fileprovider/host/replica.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/sqlite_database.h"
#include "replica_work_tree.h"

#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace extension_test {
namespace {

using crash_model::Step;
using crash_model::Tree;
using platform::fileprovider::ItemId;
using platform::fileprovider::Manager;
using platform::fileprovider::Replica;
using platform::fileprovider::ReplicaItem;
using platform::fileprovider::ReplicaStore;
using platform::fileprovider::SyncState;
namespace locations = platform::fileprovider::locations;

// Where two trees differ, by path and size, for a failure message.
std::string differences(const Tree& found, const Tree& expected) {
    std::string text;
    auto describe = [](const std::optional<std::string>& entry) {
        return entry ? std::to_string(entry->size()) + " bytes" : std::string("folder");
    };
    for (const auto& [path, contents] : found) {
        auto other = expected.find(path);
        if (other == expected.end()) {
            text += "\n  only found: " + path + " (" + describe(contents) + ")";
        } else if (other->second != contents) {
            std::size_t first = 0;
            if (contents && other->second) {
                while (first < contents->size() && first < other->second->size() &&
                       (*contents)[first] == (*other->second)[first]) {
                    ++first;
                }
            }
            text += "\n  differs: " + path + " (" + describe(contents) + " against " +
                    describe(other->second) + ", from byte " + std::to_string(first) + ")";
        }
    }
    for (const auto& [path, contents] : expected) {
        if (!found.contains(path)) {
            text += "\n  only expected: " + path + " (" + describe(contents) + ")";
        }
    }
    return text;
}

bool isConflictCopy(const std::string& path) {
    return path.find(" (conflict ") != std::string::npos;
}

class ReplicaCrashSafety : public ExtensionFixture {
protected:
    void SetUp() override {
        drive.addFolder("root", "W");
        // Registered without a host: the replica is opened by the child and by the test in turn.
        Manager::addDomain(domain);
        auto replica = openReplica();
        EXPECT_TRUE(crash_model::replicaTree(*replica).empty());
    }

    fs::path store() const { return locations::storeFolder(domain.identifier); }

    std::unique_ptr<Replica> openReplica() {
        return std::make_unique<Replica>(
            Replica::Configuration{
                .domain = domain,
                .storeFolder = store(),
                .mountFolder = environment.folder() / "mount",
                .callTimeout = bound,
            },
            std::make_shared<FileProviderExtension>(domain, bundle()));
    }

    // Items the replica knows but no server has: a large replica made quickly.
    void addManyItems(int count) {
        ReplicaStore writer(store());
        auto state = writer.takeLoaded();
        ItemId next = state.nextId;
        std::vector<ReplicaItem> items;
        items.reserve(std::size_t(count) + 1);
        ReplicaItem folder;
        folder.id = next++;
        folder.parent = platform::fileprovider::rootItem;
        folder.identifier = platform::fileprovider::ItemIdentifier{"big"};
        folder.filename = "Big";
        folder.isFolder = true;
        folder.listed = true;
        folder.capabilities = platform::fileprovider::ItemSnapshot::defaultCapabilities();
        items.push_back(folder);
        for (int number = 0; number < count; ++number) {
            ReplicaItem file;
            file.id = next++;
            file.parent = folder.id;
            file.identifier = platform::fileprovider::ItemIdentifier{"big-" + std::to_string(number)};
            file.filename = "Quarterly report " + std::to_string(number) + ".pdf";
            file.version = platform::fileprovider::ItemVersion{"e" + std::to_string(number), "m1"};
            file.documentSize = 100000 + number;
            file.capabilities = folder.capabilities;
            items.push_back(std::move(file));
        }
        ReplicaStore::Changes changes;
        for (const auto& item : items) {
            changes.written.push_back(&item);
        }
        changes.nextId = next;
        writer.commit(changes);
    }

    Tree serverTree() const {
        Tree tree;
        for (auto& [path, contents] : drive.tree()) {
            if (path.starts_with("W/")) {
                tree[path.substr(2)] = contents;
            }
        }
        return tree;
    }

    static std::vector<std::string> unsynced(Replica& replica, const std::string& folder = "/W") {
        std::vector<std::string> paths;
        for (const auto& entry : replica.list(folder)) {
            if (entry.syncState != SyncState::synced) {
                paths.push_back(folder + "/" + entry.filename);
            }
            if (entry.isFolder) {
                auto below = unsynced(replica, folder + "/" + entry.filename);
                paths.insert(paths.end(), below.begin(), below.end());
            }
        }
        return paths;
    }
    static bool allSynced(Replica& replica) { return unsynced(replica).empty(); }

    // The records and the server's entries, for a failure message.
    std::string records() {
        std::string text = "\nrecords:";
        platform::fileprovider::SqliteDatabase database(store() / "replica.db");
        auto rows = database.prepare(
            "SELECT id, parent, identifier, filename, pendingFields, flags FROM items WHERE id < 1000");
        while (rows.step()) {
            text += "\n  " + std::to_string(rows.integer(0)) + " in " + std::to_string(rows.integer(1)) +
                    " " + std::string(rows.bytes(2)) + " " + std::string(rows.bytes(3)) + " pending " +
                    std::to_string(rows.integer(4)) + " flags " + std::to_string(rows.integer(5));
        }
        text += "\nserver:";
        std::vector<std::pair<std::string, std::string>> folders{{"root", ""}};
        while (!folders.empty()) {
            auto [key, prefix] = folders.back();
            folders.pop_back();
            for (const auto& node : drive.list(key)) {
                text += "\n  " + node.key + " " + prefix + node.name;
                if (node.isCollection) {
                    folders.emplace_back(node.key, prefix + node.name + "/");
                }
            }
        }
        return text;
    }

    // Nothing in the store folder that no record names: content files of records only, no temporaries.
    void expectNothingUnnamed() {
        std::set<std::string> named;
        {
            platform::fileprovider::SqliteDatabase database(store() / "replica.db");
            auto rows = database.prepare("SELECT contentFile FROM items WHERE contentFile IS NOT NULL UNION "
                                         "SELECT uploadedFile FROM items WHERE uploadedFile IS NOT NULL");
            while (rows.step()) {
                named.insert(std::string(rows.bytes(0)));
            }
        }
        for (const auto& entry : fs::directory_iterator(store() / "contents")) {
            EXPECT_TRUE(named.contains(entry.path().filename().string())) << "orphan " << entry.path();
        }
        EXPECT_TRUE(fs::is_empty(store() / "tmp"));
        for (const auto& entry : fs::directory_iterator(store())) {
            static const std::set<std::string> known{"replica.db", "replica.db-wal", "replica.db-shm",
                                                     "contents", "tmp"};
            EXPECT_TRUE(known.contains(entry.path().filename().string())) << "stray " << entry.path();
        }
    }

    // The lines the child wrote before the kill.
    std::vector<std::string> runChildFor(std::uint32_t seed, int settleMilliseconds,
                                         std::chrono::milliseconds life) {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> arguments{REPLICA_CRASH_CHILD,        bundleFolder().string(),
                                           domain.identifier.rawValue, domain.displayName,
                                           std::to_string(seed),       std::to_string(settleMilliseconds)};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        int failed = ::posix_spawn(&pid, REPLICA_CRASH_CHILD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (failed != 0) {
            ::close(output[0]);
            throw std::runtime_error("cannot start the child");
        }
        // The life counts from the child's first change: opening a large replica may take long (much longer
        // in a sanitizer build), and a kill before the first change checks nothing.
        std::string text;
        char buffer[65536];
        ssize_t count = 0;
        while (text.find("ready\n") == std::string::npos &&
               (count = ::read(output[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(count));
        }
        std::this_thread::sleep_for(life);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        while ((count = ::read(output[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(count));
        }
        ::close(output[0]);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << text.substr(0, 300);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // One kill: replays what the child acknowledged, then checks the replica and the server.
    void round(std::uint32_t seed, int settleMilliseconds, std::chrono::milliseconds life) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(life.count()) +
                     " ms");
        auto lines = runChildFor(seed, settleMilliseconds, life);
        Tree acknowledged = model;
        std::optional<Step> cut;
        for (const auto& line : lines) {
            if (line.starts_with("B ")) {
                cut = Step::parse(line.substr(2));
            } else if (line.starts_with("A ")) {
                ASSERT_TRUE(crash_model::applies(acknowledged, *cut))
                    << "the child's step does not fit the tree: " << cut->text()
                    << differences(acknowledged, model);
                acknowledged = crash_model::apply(acknowledged, *cut);
                cut.reset();
                ++acknowledgedSteps;
            } else if (line.starts_with("F ")) {
                cut.reset();
            }
        }

        auto replica = openReplica();
        expectNothingUnnamed();
        std::string before = records();
        Tree found = crash_model::replicaTree(*replica);
        bool agrees = cut ? crash_model::agreesAfterCut(acknowledged, *cut, found) : found == acknowledged;
        EXPECT_TRUE(agrees) << "a step acknowledged before the kill is missing or a file is broken"
                            << (cut ? " (cut short: " + cut->text() + ")" : std::string())
                            << differences(found, acknowledged);

        for (int pass = 0; pass < 6 && !allSynced(*replica); ++pass) {
            replica->followWorkingSet();
            replica->drain();
        }
        ASSERT_TRUE(allSynced(*replica))
            << ::testing::PrintToString(unsynced(*replica))
            << differences(crash_model::replicaTree(*replica), serverTree()) << records();
        replica->followWorkingSet();
        Tree synced = crash_model::replicaTree(*replica);
        Tree server = serverTree();
        EXPECT_TRUE(synced == server) << "the server differs" << differences(synced, server) << records()
                                      << "\nbefore sending:" << before;
        // Sending changes nothing the user made; an upload the kill cut short may come back as a
        // conflict copy of the same bytes.
        for (const auto& [path, contents] : found) {
            if (synced.contains(path) && synced.at(path) == contents) {
                continue;
            }
            bool copied = std::any_of(synced.begin(), synced.end(), [&](const auto& entry) {
                return isConflictCopy(entry.first) && entry.second == contents;
            });
            EXPECT_TRUE(copied) << path << " changed when it was sent" << differences(synced, found);
        }
        for (const auto& [path, contents] : synced) {
            EXPECT_TRUE(found.contains(path) || isConflictCopy(path)) << path << " appeared when it was sent";
        }
        model = synced;
    }

    void runRounds(int rounds, std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
        std::mt19937 random(20240501);
        for (int number = 0; number < rounds && !HasFailure(); ++number) {
            auto life = shortest +
                        std::chrono::milliseconds(random() % std::uint32_t((longest - shortest).count() + 1));
            round(std::uint32_t(random()), int(random() % 2) * 20, life);
        }
        // The rounds did change files: most kills landed after some acknowledged steps.
        EXPECT_GT(acknowledgedSteps, rounds * 5);
    }

    Tree model;
    int acknowledgedSteps = 0;
};

TEST_F(ReplicaCrashSafety, ASmallReplicaKeepsEveryAcknowledgedStep) {
    runRounds(40, 20ms, 400ms);
}

// A kill can leave a deletion sent and unanswered, and the server may carry it out only after the
// replica was opened again. Here "f0" was renamed to "f1" and deleted, and its deletion sent (its rename
// never was); a new empty "f0" had its creation refused while the old file still held that name there.
// The retried creation may take over a same-named file: were it the one being deleted, the new file
// would go with it once that deletion arrives.
TEST_F(ReplicaCrashSafety, ARetriedCreationNeverTakesOverAFileWhoseDeletionIsOnItsWay) {
    std::string deletedKey = drive.addFile(drive.findPath({"W"})->key, "f0", "");
    {
        auto replica = openReplica();
        replica->followWorkingSet();
        ASSERT_EQ(crash_model::replicaTree(*replica), (Tree{{"f0", ""}}));
    }
    {
        ReplicaStore writer(store());
        auto state = writer.takeLoaded();
        auto deleted = std::find_if(state.items.begin(), state.items.end(), [&](const ReplicaItem& item) {
            return item.identifier.rawValue == deletedKey;
        });
        ASSERT_NE(deleted, state.items.end());
        deleted->filename = "f1";
        deleted->pendingFields = platform::fileprovider::ItemFields::filename;
        deleted->deletePending = true;
        ReplicaItem made;
        made.id = state.nextId;
        made.parent = deleted->parent;
        made.identifier = ItemIdentifier{"made-here-f0"};
        made.filename = "f0";
        made.capabilities = platform::fileprovider::ItemSnapshot::defaultCapabilities();
        made.contentFile = ReplicaStore::newContentFileName();
        made.documentSize = 0;
        made.isNew = true;
        made.createAttempted = true;
        writer.createContentFile(made.contentFile);
        ReplicaStore::Changes changes;
        changes.written = {&*deleted, &made};
        changes.nextId = made.id + 1;
        writer.commit(changes);
    }

    auto replica = openReplica();
    ASSERT_EQ(crash_model::replicaTree(*replica), (Tree{{"f0", ""}}));
    for (int pass = 0; pass < 6 && !allSynced(*replica); ++pass) {
        replica->followWorkingSet();
        replica->drain();
    }
    ASSERT_TRUE(allSynced(*replica)) << ::testing::PrintToString(unsynced(*replica)) << records();
    // The deletion sent before the kill arrives now, if the replica has not sent it again already.
    if (drive.find(deletedKey)) {
        drive.deleteItem(deletedKey);
    }
    replica->followWorkingSet();
    EXPECT_EQ(serverTree(), (Tree{{"f0", ""}})) << records();
    EXPECT_EQ(crash_model::replicaTree(*replica), (Tree{{"f0", ""}})) << records();
}

TEST_F(ReplicaCrashSafety, AHundredThousandItemReplicaKeepsEveryAcknowledgedStep) {
    addManyItems(100000);
    runRounds(6, 600ms, 2500ms);
}

} // namespace
} // namespace extension_test

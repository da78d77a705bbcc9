#include "platform/fileprovider/replica_store.h"
#include "platform/fileprovider/sqlite_database.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "test_environment.h"

#include <gmock/gmock.h>

namespace fileprovider_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace platform::fileprovider;
using platform::foundation::LogCapture;
using ::testing::UnorderedElementsAre;

ReplicaItem itemNamed(ItemId id, ItemId parent, const std::string& name) {
    ReplicaItem item;
    item.id = id;
    item.parent = parent;
    item.identifier = ItemIdentifier{"k" + std::to_string(id)};
    item.filename = name;
    item.version = ItemVersion{"c1", "m1"};
    return item;
}

ReplicaItem rootItemRecord() {
    ReplicaItem root = itemNamed(rootItem, noItem, "Example");
    root.identifier = ItemIdentifier::rootContainer;
    root.isFolder = true;
    root.listed = true;
    return root;
}

void write(ReplicaStore& store, const std::vector<ReplicaItem>& items) {
    ReplicaStore::Changes changes;
    for (const auto& item : items) {
        changes.written.push_back(&item);
    }
    store.commit(changes);
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

const ReplicaItem* withId(const ReplicaStore::State& state, ItemId id) {
    for (const auto& item : state.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

class ReplicaStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return environment.folder() / "store"; }
    TemporaryEnvironment environment;
};

using ReplicaStore = ::platform::fileprovider::ReplicaStore;

TEST_F(ReplicaStoreTest, KeepsBytesThatAreNotTextAndEveryStateOfAnItem) {
    ReplicaItem item = itemNamed(7, rootItem, "Grüße.txt");
    {
        ReplicaStore store(folder());
        item.identifier = ItemIdentifier{std::string("id\xFF\0", 4)};
        item.contentType = internedContentType(*ContentType::fromFilenameExtension("unheard-of"));
        item.capabilities = ItemCapabilities::allowsReading | ItemCapabilities::allowsRenaming;
        item.version = ItemVersion{"\x01\x02", std::string("me\0ta", 5)};
        item.documentSize = 12;
        item.contentModificationDate =
            platform::foundation::Instant(std::chrono::nanoseconds(1'700'000'000'123'456'789));
        item.localModificationDate =
            platform::foundation::Instant(std::chrono::nanoseconds(981'173'106'000'000'007));
        item.contentPolicy = ContentPolicy::downloadEagerlyAndKeepDownloaded;
        item.contentFile = ReplicaStore::newContentFileName();
        files::atomicWrite(store.contentPath(item.contentFile), "twelve bytes");
        item.createAttempted = true;
        item.pendingFields = ItemFields::contents | ItemFields::filename;
        ReplicaStore::Changes changes;
        changes.written = {&item};
        changes.anchor = SyncAnchor{"\x80 anchor"};
        changes.nextId = 42;
        store.commit(changes);
    }

    auto loaded = ReplicaStore::load(folder());

    EXPECT_EQ(loaded.anchor, (SyncAnchor{"\x80 anchor"}));
    EXPECT_EQ(loaded.nextId, 42u);
    ASSERT_EQ(loaded.items.size(), 1u);
    const ReplicaItem& back = loaded.items[0];
    EXPECT_EQ(back.id, 7u);
    EXPECT_EQ(back.parent, rootItem);
    EXPECT_EQ(back.identifier, item.identifier);
    EXPECT_EQ(back.filename, item.filename);
    EXPECT_EQ(back.contentType, item.contentType);
    EXPECT_EQ(back.capabilities, item.capabilities);
    EXPECT_EQ(back.version, item.version);
    EXPECT_EQ(back.documentSize, item.documentSize);
    EXPECT_EQ(back.creationDate, std::nullopt);
    EXPECT_EQ(back.contentModificationDate, item.contentModificationDate);
    EXPECT_EQ(back.localModificationDate, item.localModificationDate);
    EXPECT_EQ(back.contentPolicy, item.contentPolicy);
    EXPECT_EQ(back.contentFile, item.contentFile);
    EXPECT_TRUE(back.createAttempted);
    EXPECT_EQ(back.pendingFields, item.pendingFields);
    EXPECT_TRUE(back.hasCurrentContents());
    EXPECT_EQ(modeOf(folder() / "replica.db"), 0600u);
    EXPECT_EQ(modeOf(folder() / "contents" / item.contentFile), 0600u);
    EXPECT_EQ(modeOf(folder() / "contents"), 0700u);
}

TEST_F(ReplicaStoreTest, AContentFileNameFromTheRecordNeverLeavesTheContentFolder) {
    {
        ReplicaStore store(folder());
        ReplicaItem item = itemNamed(2, rootItem, "a");
        item.contentFile = "../../replica.db";
        write(store, {rootItemRecord(), item});
    }
    auto loaded = ReplicaStore::load(folder());
    ASSERT_NE(withId(loaded, 2), nullptr);
    EXPECT_TRUE(withId(loaded, 2)->contentFile.empty());
    EXPECT_TRUE(fs::exists(folder() / "replica.db"));
}

// A store that was damaged, or written by a crashed process, reads as a consistent one.
TEST_F(ReplicaStoreTest, OpeningPutsRecordsAndFilesInOrder) {
    std::string kept = ReplicaStore::newContentFileName();
    std::string orphan = ReplicaStore::newContentFileName();
    std::string neverMade = ReplicaStore::newContentFileName();
    {
        ReplicaStore store(folder());
        ReplicaItem root = rootItemRecord();
        root.isNew = true;
        ReplicaItem loopA = itemNamed(3, 4, "a");
        ReplicaItem loopB = itemNamed(4, 3, "b");
        ReplicaItem underLoop = itemNamed(5, 4, "c");
        ReplicaItem lost = itemNamed(6, 99, "lost");
        ReplicaItem edited = itemNamed(7, rootItem, "edited.txt");
        edited.pendingFields = ItemFields::contents | ItemFields::filename;
        edited.contentFile = ReplicaStore::newContentFileName();
        ReplicaItem fresh = itemNamed(8, rootItem, "fresh.txt");
        fresh.isNew = true;
        fresh.contentFile = neverMade;
        ReplicaItem synced = itemNamed(9, rootItem, "synced.txt");
        synced.contentFile = kept;
        store.createContentFile(kept);
        // Written after its record was last committed.
        ReplicaItem grown = itemNamed(10, rootItem, "grown.txt");
        grown.isNew = true;
        grown.documentSize = 1;
        grown.contentFile = ReplicaStore::newContentFileName();
        files::atomicWrite(store.contentPath(grown.contentFile), "grown");
        store.createContentFile(orphan);
        write(store, {root, loopA, loopB, underLoop, lost, edited, fresh, synced, grown});
        files::atomicWrite(folder() / "tmp" / "download", "partial");
    }
    LogCapture log;

    auto loaded = ReplicaStore::load(folder());

    std::vector<ItemId> ids;
    for (const auto& item : loaded.items) {
        ids.push_back(item.id);
    }
    EXPECT_THAT(ids, UnorderedElementsAre(rootItem, 7, 8, 9, 10));
    EXPECT_EQ(withId(loaded, 10)->documentSize, 5);
    for (const char* refused : {"k3", "k4", "k5", "k6"}) {
        EXPECT_TRUE(log.contains(std::string("refused item \"") + refused +
                                 "\": its parent chain does not reach the root"))
            << refused;
    }
    EXPECT_FALSE(withId(loaded, rootItem)->isNew);
    EXPECT_EQ(withId(loaded, 7)->pendingFields, ItemFields::filename);
    EXPECT_TRUE(withId(loaded, 7)->contentFile.empty());
    EXPECT_TRUE(log.contains("\"edited.txt\" had pending contents without a content file; they are dropped"));
    EXPECT_EQ(withId(loaded, 8)->contentFile, neverMade);
    EXPECT_EQ(files::readFile(folder() / "contents" / neverMade), "");
    EXPECT_EQ(withId(loaded, 9)->contentFile, kept);
    EXPECT_THAT(filesIn(folder() / "contents"),
                UnorderedElementsAre(kept, neverMade, withId(loaded, 10)->contentFile));
    EXPECT_TRUE(filesIn(folder() / "tmp").empty());

    // The corrections were written: a second opening has nothing to say.
    LogCapture again;
    auto reloaded = ReplicaStore::load(folder());
    EXPECT_EQ(reloaded.items.size(), 5u);
    EXPECT_TRUE(again.messages().empty());
}

TEST_F(ReplicaStoreTest, AStoreOfTheFirstSchemaKeepsEveryRowAndThenKeepsLocalDates) {
    {
        // The first schema, as stores written before local dates have it.
        fs::create_directories(folder());
        SqliteDatabase database(folder() / "replica.db");
        database.execute(R"(
CREATE TABLE items (
    id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, identifier BLOB NOT NULL UNIQUE,
    filename BLOB NOT NULL, contentType BLOB NOT NULL, capabilities INTEGER NOT NULL,
    contentVersion BLOB NOT NULL, metadataVersion BLOB NOT NULL, documentSize INTEGER,
    creationDate INTEGER, modificationDate INTEGER, contentFile BLOB, uploadedFile BLOB,
    pendingFields INTEGER NOT NULL, contentPolicy INTEGER NOT NULL, flags INTEGER NOT NULL);
CREATE TABLE state (name TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID;
INSERT INTO items VALUES (1, 0, 'NSFileProviderRootContainerItemIdentifier', 'Example', 'public.folder', 0,
    'c1', 'm1', NULL, NULL, NULL, NULL, NULL, 0, 0, 3);
INSERT INTO items VALUES (2, 1, 'k2', 'Reports', 'public.folder', 0, 'c1', 'm1', NULL, NULL, NULL, NULL,
    NULL, 0, 0, 3);
INSERT INTO items VALUES (3, 2, 'k3', 'a.txt', 'public.plain-text', 0, 'c2', 'm2', 5, 1000, 981173106000000000,
    NULL, NULL, 0, 0, 0);
INSERT INTO state VALUES ('anchor', 'seven');
INSERT INTO state VALUES ('nextId', 4);
PRAGMA user_version = 1;
)");
    }

    auto loaded = ReplicaStore::load(folder());

    EXPECT_EQ(loaded.anchor, (SyncAnchor{"seven"}));
    EXPECT_EQ(loaded.nextId, 4u);
    ASSERT_EQ(loaded.items.size(), 3u);
    const ReplicaItem* file = withId(loaded, 3);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->parent, 2u);
    EXPECT_EQ(file->filename, "a.txt");
    EXPECT_EQ(file->version, (ItemVersion{"c2", "m2"}));
    EXPECT_EQ(file->documentSize, 5);
    EXPECT_EQ(file->contentModificationDate,
              platform::foundation::Instant(std::chrono::nanoseconds(981'173'106'000'000'000)));
    for (const auto& item : loaded.items) {
        EXPECT_FALSE(item.localModificationDate) << item.filename;
    }

    auto local = platform::foundation::Instant(std::chrono::seconds(1'000'000'000));
    {
        ReplicaStore store(folder());
        std::vector<ReplicaItem> items = store.takeLoaded().items;
        for (auto& item : items) {
            item.localModificationDate = local;
        }
        write(store, items);
    }
    auto again = ReplicaStore::load(folder());
    ASSERT_EQ(again.items.size(), 3u);
    for (const auto& item : again.items) {
        EXPECT_EQ(item.localModificationDate.value(), local) << item.filename;
    }
    SqliteDatabase database(folder() / "replica.db");
    EXPECT_EQ(database.userVersion(), ReplicaStore::schemaVersion);
}

TEST_F(ReplicaStoreTest, AStoreOfANewerVersionIsRefused) {
    { ReplicaStore store(folder()); }
    {
        SqliteDatabase database(folder() / "replica.db");
        database.execute("PRAGMA user_version = 99");
    }
    EXPECT_THROW(ReplicaStore{folder()}, SqliteError);
}

} // namespace
} // namespace fileprovider_test

#include "platform/fileprovider/replica_store.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace fileprovider_test {
namespace {

using namespace platform::fileprovider;

TEST(ReplicaStore, KeepsBytesThatAreNotTextAndEveryStateOfAnItem) {
    TemporaryEnvironment environment;
    ReplicaStore store(environment.folder() / "store");
    ReplicaItem item;
    item.identifier = ItemIdentifier{std::string("id\xFF\0", 4)};
    item.parent = ItemIdentifier::rootContainer;
    item.filename = "Grüße.txt";
    item.contentType = *ContentType::fromFilenameExtension("unheard-of");
    item.capabilities = ItemCapabilities::allowsReading | ItemCapabilities::allowsRenaming;
    item.version = ItemVersion{"\x01\x02", "meta"};
    item.documentSize = 12;
    item.contentModificationDate =
        platform::foundation::Instant(std::chrono::nanoseconds(1'700'000'000'123'456'789));
    item.contentPolicy = ContentPolicy::downloadEagerlyAndKeepDownloaded;
    item.contentFile = store.makeContentFile();
    item.storedContentVersion = "\x01\x02";
    item.createAttempted = true;
    item.pendingFields = ItemFields::contents | ItemFields::filename;
    store.save({SyncAnchor{"\x80 anchor"}, {item}});

    auto loaded = ReplicaStore(environment.folder() / "store").load();

    EXPECT_EQ(loaded.anchor, (SyncAnchor{"\x80 anchor"}));
    ASSERT_EQ(loaded.items.size(), 1u);
    const ReplicaItem& back = loaded.items[0];
    EXPECT_EQ(back.identifier, item.identifier);
    EXPECT_EQ(back.filename, item.filename);
    EXPECT_EQ(back.contentType, item.contentType);
    EXPECT_EQ(back.capabilities, item.capabilities);
    EXPECT_EQ(back.version, item.version);
    EXPECT_EQ(back.documentSize, item.documentSize);
    EXPECT_EQ(back.creationDate, std::nullopt);
    EXPECT_EQ(back.contentModificationDate, item.contentModificationDate);
    EXPECT_EQ(back.contentPolicy, item.contentPolicy);
    EXPECT_EQ(back.contentFile, item.contentFile);
    EXPECT_EQ(back.storedContentVersion, item.storedContentVersion);
    EXPECT_TRUE(back.createAttempted);
    EXPECT_EQ(back.pendingFields, item.pendingFields);
    EXPECT_TRUE(back.hasCurrentContents());
    EXPECT_EQ(modeOf(environment.folder() / "store" / "replica.json"), 0600u);
    EXPECT_EQ(modeOf(store.contentPath(*item.contentFile)), 0600u);
}

TEST(ReplicaStore, AContentFileNameFromTheFileNeverLeavesTheContentFolder) {
    TemporaryEnvironment environment;
    ReplicaStore store(environment.folder() / "store");
    ReplicaItem item;
    item.identifier = ItemIdentifier{"n1"};
    item.parent = ItemIdentifier::rootContainer;
    item.filename = "a";
    item.contentFile = "../../replica.json";
    store.save({std::nullopt, {item}});

    auto loaded = store.load();
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_FALSE(loaded.items[0].contentFile);
}

} // namespace
} // namespace fileprovider_test

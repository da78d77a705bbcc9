#include "fileprovider/drive_item.h"

#include <gtest/gtest.h>

namespace {

using drivekit::DriveEntry;
using extension::DriveItem;
using platform::fileprovider::ContentPolicy;
using platform::fileprovider::ContentType;
using platform::fileprovider::ItemIdentifier;

DriveEntry file(const std::string& key, const std::string& name) {
    DriveEntry entry;
    entry.key = key;
    entry.kind = "file";
    entry.name = name;
    return entry;
}

DriveEntry collection(const std::string& key, const std::string& name) {
    DriveEntry entry = file(key, name);
    entry.kind = "folder";
    entry.isCollection = true;
    return entry;
}

DriveItem itemOf(DriveEntry entry, const std::string& parent = "k1", std::set<std::string> pinned = {}) {
    return DriveItem(std::move(entry), parent, pinned, "Ormvale – Test");
}

TEST(DriveItem, CapabilitiesFollowKindFixedReadOnlyAndCanContain) {
    struct Case {
        bool isCollection;
        bool fixed;
        bool readOnly;
        bool canContain;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {false, true, true, true, 1},     {false, false, true, false, 13}, {false, true, false, true, 3},
        {false, false, false, false, 47}, {true, true, false, true, 3},    {true, true, true, false, 1},
        {true, false, true, true, 15},    {true, false, true, false, 13},  {true, false, false, true, 47},
        {true, false, false, false, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "collection " << c.isCollection << " fixed " << c.fixed
                                          << " readOnly " << c.readOnly << " canContain " << c.canContain);
        DriveEntry entry = c.isCollection ? collection("k", "x") : file("k", "x");
        entry.fixed = c.fixed;
        entry.readOnly = c.readOnly;
        entry.canContain = c.canContain;
        EXPECT_EQ(itemOf(entry).capabilities().rawValue(), c.expected);
    }
}

TEST(DriveItem, RootStandsForTheRootContainerAndCarriesTheRootName) {
    auto root = itemOf(collection("root", "Drive"), "root");
    EXPECT_EQ(root.itemIdentifier(), ItemIdentifier::rootContainer);
    EXPECT_EQ(root.parentItemIdentifier(), ItemIdentifier::rootContainer);
    EXPECT_EQ(root.filename(), "Ormvale – Test");
    EXPECT_EQ(root.contentPolicy(), ContentPolicy::downloadLazily);
    EXPECT_EQ(itemOf(collection("root", "Drive"), "root", {"root"}).contentPolicy(),
              ContentPolicy::downloadEagerlyAndKeepDownloaded);

    auto topLevel = itemOf(file("k2", "a.txt"), "root");
    EXPECT_EQ(topLevel.itemIdentifier(), ItemIdentifier{"k2"});
    EXPECT_EQ(topLevel.parentItemIdentifier(), ItemIdentifier::rootContainer);
    EXPECT_EQ(topLevel.filename(), "a.txt");
    EXPECT_EQ(itemOf(file("k3", "b"), "k2").parentItemIdentifier(), ItemIdentifier{"k2"});
}

TEST(DriveItem, ContentTypeTriesFolderThenExtensionThenMimeThenData) {
    struct Case {
        DriveEntry entry;
        std::optional<std::string> mime;
        ContentType expected;
    };
    const Case cases[] = {
        {collection("k", "photo.jpg"), "image/jpeg", ContentType::folder()},
        {file("k", "photo.jpg"), "text/plain", *ContentType::fromFilenameExtension("jpg")},
        {file("k", "README"), "image/png", *ContentType::fromMimeType("image/png")},
        {file("k", "README"), std::nullopt, ContentType::data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.name + " " + c.mime.value_or("-"));
        DriveEntry entry = c.entry;
        entry.mime = c.mime;
        EXPECT_EQ(itemOf(entry).contentType(), c.expected);
    }
    EXPECT_EQ(itemOf(file("k", "photo.jpg")).contentType()->identifier(), "public.jpeg");
}

TEST(DriveItem, VersionsJoinTheFieldsAndKeepTheEtagAsContentVersion) {
    struct Case {
        DriveEntry entry;
        bool pinned;
        std::string content;
        std::string metadata;
    };
    auto tagged = file("k", "a.txt");
    tagged.etag = "e7";
    auto emptyTag = file("k", "a.txt");
    emptyTag.etag = "";
    auto readOnlyFixed = file("k", "a.txt");
    readOnlyFixed.readOnly = true;
    readOnlyFixed.fixed = true;
    auto taggedCollection = collection("k", "Docs");
    taggedCollection.etag = "e9";
    const Case cases[] = {
        {tagged, false, "e7", "a.txt|k1|false|false|false|e7"},
        {tagged, true, "e7", "a.txt|k1|false|false|true|e7"},
        {emptyTag, false, "", "a.txt|k1|false|false|false|"},
        {readOnlyFixed, false, "none", "a.txt|k1|true|true|false|none"},
        {taggedCollection, false, "collection", "Docs|k1|false|false|false|collection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        auto version = itemOf(c.entry, "k1", c.pinned ? std::set<std::string>{"k"} : std::set<std::string>{})
                           .itemVersion();
        EXPECT_EQ(version.contentVersion, c.content);
        EXPECT_EQ(version.metadataVersion, c.metadata);
    }
}

TEST(DriveItem, UserInfoPolicySizesAndDecorations) {
    auto entry = file("k", "a.txt");
    auto bare = itemOf(entry);
    EXPECT_EQ(bare.userInfo(), (platform::fileprovider::UserInfo{{"pinned", std::int64_t{0}}}));
    EXPECT_EQ(bare.documentSize(), std::nullopt);
    EXPECT_EQ(bare.contentPolicy(), ContentPolicy::inherited);
    EXPECT_EQ(bare.decorations(), std::nullopt);

    entry.size = 0;
    entry.webUrl = platform::foundation::Url::parse("https://example.com/drive/k");
    entry.readOnly = true;
    auto rich = itemOf(entry, "k1", {"k"});
    EXPECT_EQ(rich.userInfo(), (platform::fileprovider::UserInfo{{"pinned", std::int64_t{1}},
                                                                 {"webUrl", "https://example.com/drive/k"}}));
    EXPECT_EQ(rich.documentSize(), 0);
    EXPECT_EQ(rich.contentPolicy(), ContentPolicy::downloadEagerlyAndKeepDownloaded);
    EXPECT_EQ(rich.decorations(), std::vector<std::string>{"com.ormvale.drive.FileProvider.readOnly"});

    auto readOnlyFolder = collection("c", "Docs");
    readOnlyFolder.readOnly = true;
    EXPECT_EQ(itemOf(readOnlyFolder).decorations(), std::nullopt);
}

} // namespace

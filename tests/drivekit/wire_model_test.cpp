#include "drivekit/json.h"
#include "drivekit/wire_model.h"

#include <gtest/gtest.h>

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace wire_model_test {

using namespace drivekit;

namespace {

DriveEntry entryFrom(const std::string& text) {
    auto value = Json::parse(text);
    return DriveEntry::decode(JsonReader(value));
}

std::optional<DecodingError::Kind> entryFailure(const std::string& text) {
    try {
        entryFrom(text);
        return std::nullopt;
    } catch (const DecodingError& error) {
        return error.kind();
    }
}

const char* fullEntry = R"({"key":"k1","kind":"file","name":"Report.pdf","is_collection":false,"fixed":true,
  "can_contain":false,"size":1234,"mime":"application/pdf","etag":"\"e1\"","version":3,"read_only":true,
  "created_at":"2024-05-01T10:00:00Z","modified_at":"2024-05-02T10:00:00Z","web_url":"https://x.example/drive/k1",
  "unknown":{"nested":[1,2]}})";

} // namespace

TEST(DriveEntry, MinimalEntryReadsDefaultsAndWritesSevenMembers) {
    auto entry = entryFrom(R"({"key":"k","kind":"folder","name":"A","is_collection":true})");
    EXPECT_FALSE(entry.fixed);
    EXPECT_FALSE(entry.canContain);
    EXPECT_FALSE(entry.readOnly);
    EXPECT_FALSE(entry.size || entry.mime || entry.etag || entry.version || entry.createdAt ||
                 entry.modifiedAt || entry.webUrl);
    auto written = entry.encode();
    EXPECT_EQ(written.size(), 7u);
    for (const char* key : {"key", "kind", "name", "is_collection", "fixed", "can_contain", "read_only"}) {
        EXPECT_TRUE(written.contains(key)) << key;
    }
}

TEST(DriveEntry, FullEntryRoundTripsThroughTheIndexEncoding) {
    auto entry = entryFrom(fullEntry);
    EXPECT_EQ(entry.size, 1234);
    EXPECT_EQ(entry.etag, "\"e1\"");
    ASSERT_TRUE(entry.webUrl);
    EXPECT_EQ(entry.webUrl->absoluteString(), "https://x.example/drive/k1");
    auto again = DriveEntry::decode(JsonReader(entry.encode()));
    EXPECT_EQ(again, entry);
    EXPECT_EQ(std::hash<DriveEntry>{}(again), std::hash<DriveEntry>{}(entry));
}

TEST(DriveEntry, FractionOfASecondIsDroppedWhenWritten) {
    auto entry = entryFrom(
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"modified_at":"2024-05-01T10:00:00.250Z"})");
    auto again = DriveEntry::decode(JsonReader(entry.encode()));
    EXPECT_EQ(again.encode()["modified_at"], "2024-05-01T10:00:00Z");
    EXPECT_NE(again, entry);
}

TEST(DriveEntry, MemberRules) {
    struct Case {
        const char* extra;
        std::optional<DecodingError::Kind> failure;
    } cases[] = {
        {R"("fixed":null)", std::nullopt},
        {R"("size":null)", std::nullopt},
        {R"("web_url":"")", std::nullopt},
        {R"("web_url":"not a url")", std::nullopt},
        {R"("size":"12")", DecodingError::Kind::typeMismatch},
        {R"("web_url":5)", DecodingError::Kind::typeMismatch},
        {R"("fixed":1)", DecodingError::Kind::typeMismatch},
        {R"("read_only":"true")", DecodingError::Kind::typeMismatch},
        {R"("created_at":"yesterday")", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        std::string text =
            std::string(R"({"key":"k","kind":"file","name":"a","is_collection":false,)") + c.extra + "}";
        EXPECT_EQ(entryFailure(text), c.failure);
    }
    EXPECT_FALSE(
        entryFrom(R"({"key":"k","kind":"file","name":"a","is_collection":false,"web_url":""})").webUrl);
    EXPECT_EQ(entryFailure(R"({"key":"k","kind":"file","name":"a"})"), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(entryFailure(R"({"key":"k","kind":"file","name":"a","is_collection":null})"),
              DecodingError::Kind::valueNotFound);
}

TEST(DriveEntry, EqualityCoversEveryField) {
    auto base = entryFrom(fullEntry);
    auto otherEtag = base;
    otherEtag.etag = "\"e2\"";
    auto otherUrl = base;
    otherUrl.webUrl = platform::foundation::Url::parse("https://x.example/drive/k2");
    auto noUrl = base;
    noUrl.webUrl.reset();
    EXPECT_NE(base, otherEtag);
    EXPECT_NE(base, otherUrl);
    EXPECT_NE(base, noUrl);
    EXPECT_NE(std::hash<DriveEntry>{}(base), std::hash<DriveEntry>{}(noUrl));
}

TEST(WireModel, AnswerRecords) {
    auto changes = Json::Envelope<ChangesPage>::decode(
        R"({"data":{"cursor":"c2","changed":[],"resync_required":false,"more":false}})");
    ASSERT_TRUE(changes.data);
    EXPECT_TRUE(changes.data->changed.empty());
    EXPECT_THROW(Json::Envelope<ChangesPage>::decode(R"({"data":{"cursor":"c2","changed":[],"more":false}})"),
                 DecodingError);
    EXPECT_THROW(Json::Envelope<DriveState>::decode(R"({"data":{"cursor":"c","user_name":"u",
        "max_upload_bytes":1,"direct_upload_from_bytes":2,"root":{"key":"root","kind":"root","name":"",
        "is_collection":true}}})"),
                 DecodingError);
    auto start = Json::Envelope<UploadStart>::decode(R"({"data":{"id":"u1","part_bytes":8,"parts":0}})");
    EXPECT_EQ(start.data->parts, 0);
    auto state = Json::Envelope<DriveState>::decode(R"({"data":{"cursor":"c","user_name":"u",
        "max_upload_bytes":1,"direct_upload_from_bytes":2,"root":{"key":"root","kind":"root","name":"",
        "is_collection":true},"children":[{"key":"a","kind":"file","name":"a","is_collection":false}]}})");
    ASSERT_EQ(state.data->children.size(), 1u);
    EXPECT_EQ(state.data->root.key, "root");
}

TEST(WireModel, FailurePathNamesTheElement) {
    try {
        Json::Envelope<ChildrenPage>::decode(R"({"data":{"node":{"key":"r","kind":"k","name":"n",
            "is_collection":true},"children":[{"key":"a","kind":"f","name":"a","is_collection":false},
            {"key":"b","kind":"f","name":"b","is_collection":false,"size":"x"}]}})");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path(), "data.children[1].size");
    }
}

} // namespace wire_model_test

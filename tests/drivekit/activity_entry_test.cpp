#include "drivekit/activity_entry.h"
#include "drivekit/json.h"

#include <gtest/gtest.h>

using drivekit::ActivityEntry;
using drivekit::DecodingError;
using drivekit::JsonReader;
using platform::foundation::Uuid;
using Kind = ActivityEntry::Kind;

namespace {

const Uuid someId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const platform::foundation::Instant someTime{std::chrono::seconds(1714557600)};

ActivityEntry entryOfKind(Kind kind, std::optional<std::string> code = std::nullopt) {
    return ActivityEntry(someId, "acme.example", "k1", "Report.pdf", kind, someTime, std::nullopt,
                         std::move(code));
}

ActivityEntry decode(const std::string& text) {
    auto value = drivekit::Json::parse(text);
    return ActivityEntry::decode(JsonReader(value));
}

} // namespace

TEST(ActivityEntry, KindsReadAndWriteTheirCaseNames) {
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::downloaded, "downloaded"},
        {Kind::downloadFailed, "downloadFailed"},
        {Kind::uploaded, "uploaded"},
        {Kind::newVersion, "newVersion"},
        {Kind::createdFolder, "createdFolder"},
        {Kind::renamed, "renamed"},
        {Kind::moved, "moved"},
        {Kind::trashed, "trashed"},
        {Kind::refused, "refused"},
        {Kind::conflictCopy, "conflictCopy"},
    };
    for (const auto& [kind, raw] : kinds) {
        SCOPED_TRACE(raw);
        auto encoded = entryOfKind(kind).encode();
        EXPECT_EQ(encoded["kind"], raw);
        EXPECT_EQ(ActivityEntry::decode(JsonReader(encoded)).kind, kind);
    }
    EXPECT_FALSE(drivekit::activityKindFromString("Downloaded"));
}

TEST(ActivityEntry, NeedsAttention) {
    struct Case {
        Kind kind;
        std::optional<std::string> code;
        bool attention;
    } cases[] = {
        {Kind::refused, std::nullopt, true},        {Kind::conflictCopy, std::nullopt, true},
        {Kind::downloadFailed, std::nullopt, true}, {Kind::downloadFailed, "file_scan_pending", false},
        {Kind::downloadFailed, "not_found", true},  {Kind::downloaded, std::nullopt, false},
        {Kind::uploaded, std::nullopt, false},      {Kind::newVersion, std::nullopt, false},
        {Kind::createdFolder, std::nullopt, false}, {Kind::renamed, std::nullopt, false},
        {Kind::moved, std::nullopt, false},         {Kind::trashed, "file_scan_pending", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(drivekit::toString(c.kind)) + " " + c.code.value_or("-"));
        EXPECT_EQ(entryOfKind(c.kind, c.code).needsAttention(), c.attention);
    }
}

TEST(ActivityEntry, AbsentMembersAreLeftOut) {
    ActivityEntry bare(someId, "acme.example", std::nullopt, "New.txt", Kind::refused, someTime, std::nullopt,
                       std::nullopt);
    auto encoded = bare.encode();
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "domainId":"acme.example","name":"New.txt","kind":"refused","at":"2024-05-01T10:00:00Z"})"));
    EXPECT_EQ(ActivityEntry::decode(JsonReader(encoded)), bare);

    ActivityEntry full(someId, "acme.example", "k9", "Plan.txt", Kind::refused, someTime, "Not allowed.",
                       "forbidden");
    EXPECT_EQ(ActivityEntry::decode(JsonReader(full.encode())), full);
}

TEST(ActivityEntry, UnreadableEntries) {
    struct Case {
        const char* text;
        DecodingError::Kind failure;
    } cases[] = {
        {R"({"id":"nope","domainId":"d","name":"n","kind":"moved","at":"2024-05-01T10:00:00Z"})",
         DecodingError::Kind::dataCorrupted},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","domainId":"d","name":"n","kind":"copied",
             "at":"2024-05-01T10:00:00Z"})",
         DecodingError::Kind::dataCorrupted},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","kind":"moved","at":"2024-05-01T10:00:00Z"})",
         DecodingError::Kind::keyNotFound},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","domainId":"d","name":"n","kind":"moved","at":null})",
         DecodingError::Kind::valueNotFound},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","domainId":"d","name":"n","kind":"moved",
             "at":"2024-05-01T10:00:00Z","key":7})",
         DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            decode(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.failure);
        }
    }
}

TEST(ActivityEntry, ReadsFractionalTimesAndLowerCaseIds) {
    auto entry = decode(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","domainId":"d","name":"n",
        "kind":"moved","at":"2024-05-01T10:00:00.500Z","detail":null})");
    EXPECT_EQ(entry.id, someId);
    EXPECT_EQ(entry.at, someTime + std::chrono::milliseconds(500));
    EXPECT_FALSE(entry.detail);
}

// A refusal may carry a message of any size; the record everybody re-reads keeps a short one.
TEST(ActivityEntry, ServerTextsAreCutWithAMark) {
    std::string huge(64 * 1024 * 1024, 'm');
    ActivityEntry entry(someId, "acme.example", "k1", "Report.pdf", Kind::downloadFailed, someTime, huge,
                        std::string(2000, 'c'));
    const std::string detailMark = "…[cut: 67108864 bytes]";
    const std::string codeMark = "…[cut: 2000 bytes]";
    EXPECT_EQ(entry.detail, std::string(1024 - detailMark.size(), 'm') + detailMark);
    EXPECT_EQ(entry.code, std::string(1024 - codeMark.size(), 'c') + codeMark);
    EXPECT_EQ(ActivityEntry::decode(JsonReader(entry.encode())), entry);

    ActivityEntry small = entryOfKind(Kind::refused, "forbidden");
    EXPECT_EQ(small.code, "forbidden");
}

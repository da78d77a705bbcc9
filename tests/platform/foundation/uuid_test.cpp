#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>
#include <set>

using platform::foundation::Uuid;

TEST(Uuid, ReadsEitherCaseAndWritesUpperCase) {
    auto parsed = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(parsed->bytes()[0], 0x0f);
    EXPECT_EQ(parsed->bytes()[15], 0x0e);
    EXPECT_EQ(Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), parsed);
}

TEST(Uuid, RefusesMalformedText) {
    const char* cases[] = {
        "",
        "0f8fad5b-d9cb-469f-a165-70867728950",   // one digit short
        "0f8fad5b-d9cb-469f-a165-70867728950e0", // one digit long
        "0f8fad5bd-9cb-469f-a165-70867728950e",  // hyphen misplaced
        "0f8fad5b-d9cb-469f-a165-70867728950g",  // not hex
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5b d9cb 469f a165 70867728950e",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::parse(text));
    }
}

TEST(Uuid, RandomIsVersionFourAndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        EXPECT_EQ(Uuid::parse(uuid.uuidString()), uuid);
        seen.insert(uuid.uuidString());
    }
    EXPECT_EQ(seen.size(), 1000u);
}

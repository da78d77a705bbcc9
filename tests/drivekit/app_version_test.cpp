/*
 * Checks AppVersion::isOlder over tables of version texts: readable pairs are asked in both
 * directions, and a text it cannot read must make the answer false on either side.
 */
#include "drivekit/app_version.h"

#include <gtest/gtest.h>

namespace AppVersion = drivekit::AppVersion;

TEST(AppVersion, ComparesThreeNumbers) {
    // Missing numbers count as zero and parts after the third are not read, so 1.2.3.x is still
    // readable. Empty parts are skipped, which makes 1..2. equal to 1.2. A sign belongs to its
    // number: +1.-2.0 compares 1, -2, 0 with 1, 0, 0.
    struct Case {
        const char* version;
        const char* than;
        bool older;
        bool newer;
    } cases[] = {
        {"1.2.3", "1.2.4", true, false},   {"1.2.3", "1.3", true, false},
        {"1.9.9", "2", true, false},       {"1.10.0", "1.9.0", false, true},
        {"1.2.3", "1.2.3", false, false},  {"1", "1.0.0", false, false},
        {"1.2", "1.2.0", false, false},    {"1.2.3.4", "1.2.3.9", false, false},
        {"1.2.3.x", "1.2.4", true, false}, {"1..2.", "1.2", false, false},
        {".1.2", "1.2.0", false, false},   {"+1.-2.0", "1.0", true, false},
        {"0.0.1", "-1", false, true},      {"9223372036854775807", "9223372036854775806", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " vs " + c.than);
        EXPECT_EQ(AppVersion::isOlder(c.version, c.than), c.older);
        EXPECT_EQ(AppVersion::isOlder(c.than, c.version), c.newer);
    }
}

TEST(AppVersion, UnreadableTextsTakePartInNoComparison) {
    // 9223372036854775808 is one above the largest signed 64-bit value.
    const char* unreadable[] = {"",      ".",      "...",         "1.2-beta", "1.x",   "v1.2",
                                " 1.2",  "1.2 ",   "1.+",         "1.-",      "1.+-2", "9223372036854775808",
                                "1.0x1", "1.2.3a", "\xEF\xBC\x91"};
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(AppVersion::isOlder(text, "99"));
        EXPECT_FALSE(AppVersion::isOlder("0.0.1", text));
    }
    EXPECT_FALSE(AppVersion::isOlder("1.0", std::nullopt));
}

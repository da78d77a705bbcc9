#include "platform/foundation/secure_random.h"

#include <gtest/gtest.h>
#include <set>

using platform::foundation::randomHex;
using platform::foundation::secureRandomBytes;

TEST(SecureRandom, GivesTheBytesAskedFor) {
    for (std::size_t count : {0u, 1u, 16u, 1000u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(secureRandomBytes(count).size(), count);
    }
}

TEST(SecureRandom, HexIsTwoLowerCaseDigitsAByteAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto text = randomHex(16);
        ASSERT_EQ(text.size(), 32u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_EQ(randomHex(0), "");
}

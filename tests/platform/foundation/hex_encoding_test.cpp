#include "platform/foundation/hex_encoding.h"

#include <gtest/gtest.h>

using platform::foundation::hexDecoded;
using platform::foundation::hexEncoded;

TEST(HexEncoding, EncodesEveryByteAsTwoLowerCaseDigits) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""}, {std::string("\0", 1), "00"}, {"\x0f\xf0", "0ff0"}, {"\x80\xff", "80ff"}, {"Az", "417a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hexEncoded(c.bytes), c.text);
        EXPECT_EQ(hexDecoded(c.text), c.bytes);
    }
}

TEST(HexEncoding, EveryByteComesBackFromItsDigits) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += char(byte);
    }
    EXPECT_EQ(hexDecoded(hexEncoded(all)), all);
}

TEST(HexEncoding, DecodesNothingButPairsOfLowerCaseDigits) {
    for (const char* text : {"0", "abc", "0g", "AB", "0A", " 0", "0x", "-1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hexDecoded(text), std::nullopt);
    }
}

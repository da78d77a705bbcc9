#include "platform/foundation/printable_text.h"

#include <gtest/gtest.h>

using platform::foundation::PrintableText;

TEST(PrintableText, EscapesWhatCouldForgeALineOrReachATerminal) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text, Grüße", "plain text, Grüße"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0inside", 10), "nul\\x00inside"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},
        {"not utf-8 \xff\xfe", "not utf-8 \\xff\\xfe"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut short \xe2\x80", "cut short \\xe2\\x80"},
        {"an escape \\n already there", "an escape \\n already there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(PrintableText::escaped(c.text), c.expected);
    }
}

TEST(PrintableText, ShortensOnACharacterBoundaryWithAMark) {
    EXPECT_EQ(PrintableText::shortened("short", 30), "short");
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    EXPECT_EQ(PrintableText::shortened(alphabet, 46), alphabet);
    EXPECT_EQ(PrintableText::shortened(alphabet, 30), "0123456789ab…[cut: 46 bytes]");
    // "€" is three bytes; the cut falls inside the second one.
    EXPECT_EQ(PrintableText::shortened("€€€€€€€€", 22), "€…[cut: 24 bytes]");

    const std::string mark = "…[cut: 67108865 bytes]";
    std::string kept = PrintableText::of(std::string(64 * 1024 * 1024, 'x') + "\n");
    EXPECT_EQ(kept, std::string(PrintableText::limit - mark.size(), 'x') + mark);
    EXPECT_EQ(PrintableText::shortened(kept), kept);
}

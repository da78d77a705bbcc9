/*
 * Checks the one-line text made from a list of keys: quotes, backslashes and control characters
 * are escaped, other text stays.
 */
#include "fileprovider/key_list_description.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyListDescription, QuotesEachKeyAndEscapesWhatCouldBreakALine) {
    // The key with a NUL is given its length, 6, or it would end after "nul".
    struct Case {
        std::vector<std::string> keys;
        const char* expected;
    } cases[] = {
        {{}, "[]"},
        {{"a"}, R"(["a"])"},
        {{"a", "b c"}, R"(["a", "b c"])"},
        {{"say \"hi\""}, R"(["say \"hi\""])"},
        {{"C:\\docs"}, R"(["C:\\docs"])"},
        {{"line\nbreak", "tab\there", "cr\r"}, R"(["line\nbreak", "tab\there", "cr\r"])"},
        {{std::string("nul\0in", 6), "\x1b[31m", "\x7f"}, R"(["nul\0in", "\u{1b}[31m", "\u{7f}"])"},
        {{"Grüße", "it's"}, R"(["Grüße", "it's"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(extension::describeKeyList(c.keys), c.expected);
    }
}

} // namespace

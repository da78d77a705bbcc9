#include "platform/fileprovider/path_component.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::fileprovider;

TEST(PathComponent, OnlyANameThatStaysOneComponentIsValid) {
    const std::pair<std::string, bool> cases[] = {
        {"report.pdf", true}, {"...", true}, {".hidden", true},
        {"", false},          {".", false},  {"..", false},
        {"a/b", false},       {"/", false},  {std::string("a\0b", 3), false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(printableName(name));
        EXPECT_EQ(isValidPathComponent(name), valid);
    }
}

TEST(PathComponent, APrintableNameCannotBreakALogLine) {
    EXPECT_EQ(printableName("plain"), "\"plain\"");
    EXPECT_EQ(printableName("two\nlines"), "\"two\\x0alines\"");
    EXPECT_EQ(printableName(std::string("nul\0", 4)), "\"nul\\x00\"");
    EXPECT_EQ(printableName("quote\" and \\"), "\"quote\\\" and \\\\\"");
}

TEST(PathComponent, Utf8IsRecognised) {
    const std::pair<std::string, bool> cases[] = {
        {"Grüße", true}, {"日本", true},      {"\xF0\x9F\x98\x80", true},
        {"\xC3", false}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false},
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(printableName(text));
        EXPECT_EQ(isValidUtf8(text), valid);
    }
}

} // namespace

#include "platform/foundation/logger.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

TEST(Logger, RendersSystemLogFormats) {
    struct Case {
        const char* format;
        std::vector<LogArgument> arguments;
        const char* expected;
    } cases[] = {
        {"started, container %{bool,public}d, %ld systems",
         {true, std::int64_t(3)},
         "started, container true, 3 systems"},
        {"discovery of %{public}s: enabled %{bool}d",
         {std::string("https://a.example"), false},
         "discovery of https://a.example: enabled false"},
        {"token %s", {std::string("secret")}, "token <private>"},
        {"%d%% done", {std::int64_t(50)}, "50% done"},
        {"missing %{public}s", {}, "missing <missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(renderLogMessage(c.format, c.arguments), c.expected);
    }
}

TEST(Logger, CaptureSeesRecordsWithTheirLevels) {
    LogCapture capture;
    Logger logger("com.example.drive", "provider");
    logger.error("%{public}s", std::string("404 -: gone"));
    logger.notice("action %{public}s on %{public}s", "open", std::string("[\"a\"]"));
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].category, "provider");
    EXPECT_EQ(records[0].message, "404 -: gone");
    EXPECT_TRUE(capture.contains("action open on [\"a\"]"));
}

// A server's message with a line break and terminal escapes, as a refusal may carry it.
TEST(Logger, ArgumentsCannotForgeLinesOrGrowWithoutBound) {
    LogCapture capture;
    Logger logger("com.example.drive", "provider");
    logger.error("refused: %{public}s",
                 std::string("gone\n[com.example.drive:provider] fault: \x1b[2Jforged"));
    logger.error("refused: %{public}s", std::string(3 * 1024 * 1024, 'm'));
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "refused: gone\\n[com.example.drive:provider] fault: \\x1b[2Jforged");
    const std::string mark = "…[cut: 3145728 bytes]";
    EXPECT_EQ(messages[1], "refused: " + std::string(1024 - mark.size(), 'm') + mark);
}

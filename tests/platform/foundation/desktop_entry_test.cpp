#include "platform/foundation/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

using platform::foundation::DesktopEntry;

TEST(DesktopEntry, ExecWordsAreQuotedOnlyWhereTheyMustBe) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string_view> fieldCode;
        const char* line;
    };
    const Case cases[] = {
        {{"/usr/bin/ormvale"}, "%u", "/usr/bin/ormvale %u"},
        {{"/opt/My Apps/ormvale"}, "%u", "\"/opt/My Apps/ormvale\" %u"},
        {{"/opt/a\"b$c`d\\e/x"}, std::nullopt, "\"/opt/a\\\"b\\$c\\`d\\\\e/x\""},
        {{"/opt/100%/x", "--flag"}, std::nullopt, "/opt/100%%/x --flag"},
        {{"/opt/50% off/x"}, std::nullopt, "\"/opt/50%% off/x\""},
        {{"/opt/a;b&c|d"}, std::nullopt, "\"/opt/a;b&c|d\""},
        {{""}, std::nullopt, "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DesktopEntry::execLine(c.words, c.fieldCode), c.line);
    }
    EXPECT_THROW(DesktopEntry::execLine({"/opt/a\nb"}), std::invalid_argument);
    EXPECT_THROW(DesktopEntry::execLine({std::string("/opt/a\0b", 8)}), std::invalid_argument);
}

TEST(DesktopEntry, ValuesAreEscapedOnWritingAndReadBackAsTheyWere) {
    DesktopEntry entry;
    entry.set("Type", "Application");
    entry.set("Name", " Ormvale\tDrive\\n");
    entry.set("Comment", "two\nlines");
    entry.set("Exec", DesktopEntry::execLine({"/opt/a b/x"}, "%u"));
    entry.set("Type", "Link");
    EXPECT_EQ(entry.text(), "[Desktop Entry]\n"
                            "Type=Link\n"
                            "Name=\\sOrmvale\\tDrive\\\\n\n"
                            "Comment=two\\nlines\n"
                            "Exec=\"/opt/a b/x\" %u\n");
    auto parsed = DesktopEntry::parse(entry.text());
    for (const char* key : {"Type", "Name", "Comment", "Exec"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(parsed.value(key), entry.value(key));
    }
    EXPECT_THROW(entry.set("Name", "bell\a"), std::invalid_argument);
    EXPECT_THROW(entry.set("Name", "carriage\r"), std::invalid_argument);
}

TEST(DesktopEntry, ParsingReadsOnlyTheMainGroupAndItsFirstValues) {
    auto entry = DesktopEntry::parse("# comment\n"
                                     "Hidden=true\n"
                                     "[Desktop Entry]\n"
                                     "Name = Drive \r\n"
                                     "Hidden=false\n"
                                     "Hidden=true\n"
                                     "no equals sign\n"
                                     "[Desktop Action open]\n"
                                     "Exec=elsewhere\n");
    EXPECT_EQ(entry.value("Name"), "Drive");
    EXPECT_FALSE(entry.isTrue("Hidden"));
    EXPECT_FALSE(entry.value("Exec"));
    EXPECT_TRUE(DesktopEntry::parse("[Desktop Entry]\nHidden=true").isTrue("Hidden"));
}

} // namespace

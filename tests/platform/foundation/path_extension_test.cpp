#include "platform/foundation/path_extension.h"

#include <gtest/gtest.h>

TEST(PathExtension, AsThePlatformTakesIt) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"Report.pdf", "pdf"},
        {"archive.tar.gz", "gz"},
        {"a..b", "b"},
        {"README", ""},
        {".bashrc", ""},
        {".config.json", "json"},
        {"..hidden", "hidden"},
        {"ends with dot.", ""},
        {".", ""},
        {"", ""},
        {"notes.my file", ""},
        {"odd.a/b", ""},
        {"Bericht.PDF", "PDF"},
        {"Übersicht.näm", "näm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::foundation::pathExtension(c.name), c.extension);
    }
}

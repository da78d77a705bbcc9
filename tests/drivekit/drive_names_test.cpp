#include "drivekit/drive_names.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace DriveNames = drivekit::DriveNames;
using platform::foundation::Instant;
using namespace std::chrono_literals;

namespace {

Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return Instant(std::chrono::sys_days(std::chrono::year(y) / mo / d) + std::chrono::hours(h) +
                   std::chrono::minutes(mi));
}

} // namespace

TEST(DriveNames, IgnoredNames) {
    struct Case {
        const char* name;
        bool ignored;
    } cases[] = {
        {"desktop.ini", true},
        {"Desktop.INI", true},
        {"THUMBS.DB", true},
        {"Thumbs.db", true},
        {".DS_Store", true},
        {".ds_store", true},
        {"Icon\r", true},
        {"ICON\r", true},
        {"Icon", false},
        {".localized", true},
        {".Localized", true},
        {"~$Budget.xlsx", true},
        {"._Report.pdf", true},
        {"Report.TMP", true},
        {"notes.swp", true},
        {"draft~", true},
        {"~WRL0001.tmp", true},
        {"~wrd1234", true},
        {".~lock.plan.ods#", true},
        {"Doc.sb-1234-abc", true},
        {"Report.pdf", false},
        {"reporttmp", false},
        {"swp", false},
        {"thumbs.db.txt", false},
        {"a~b", false},
        {"$~x", false},
        {"_.x", false},
        {"DES\u212ATOP.INI", true}, // KELVIN SIGN lower-cases to "k"
        {"ÄRGER.TMP", true},
        {"Ärger.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriveNames::isIgnored(c.name), c.ignored);
    }
}

TEST(DriveNames, TemporaryNames) {
    struct Case {
        const char* name;
        bool temporary;
    } cases[] = {
        {"x.tmp", true},   {"X.TMP", true},     {"~WRF0000", true}, {".~LOCK.a.odt#", true},
        {"x.SWP", true},   {"backup~", true},   {"a.SB-123", true}, {"notmp", false},
        {"x.tmpl", false}, {"~\u0024x", false}, {"._x", false},     {"desktop.ini", false},
        {"x.tmp ", false}, {"TÉMP.TMP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriveNames::isTemporary(c.name), c.temporary);
    }
}

TEST(DriveNames, ConflictNames) {
    auto may = utc(2024, 5, 1, 10, 0);
    auto newYear = utc(2024, 12, 31, 23, 30);
    struct Case {
        const char* name;
        const char* device;
        Instant at;
        const char* zone;
        const char* expected;
    } cases[] = {
        {"Report.pdf", "Anna's Mac", may, "UTC", "Report (Conflict Anna's Mac 2024-05-01 10-00).pdf"},
        {"Report.pdf", "Anna's Mac", may, "Europe/Berlin",
         "Report (Conflict Anna's Mac 2024-05-01 12-00).pdf"},
        {"Report.pdf", "Anna's Mac", may, "America/New_York",
         "Report (Conflict Anna's Mac 2024-05-01 06-00).pdf"},
        {"Report.pdf", "Anna's Mac", may, "Asia/Kolkata",
         "Report (Conflict Anna's Mac 2024-05-01 15-30).pdf"},
        {"Report.pdf", "Anna's Mac", may, "Pacific/Chatham",
         "Report (Conflict Anna's Mac 2024-05-01 22-45).pdf"},
        {"Report.pdf", "Anna's Mac", may, "Pacific/Kiritimati",
         "Report (Conflict Anna's Mac 2024-05-02 00-00).pdf"},
        {"Plan.xlsx", "PC", newYear, "Europe/Berlin", "Plan (Conflict PC 2025-01-01 00-30).xlsx"},
        {"Plan.xlsx", "PC", newYear, "America/Los_Angeles", "Plan (Conflict PC 2024-12-31 15-30).xlsx"},
        {"Plan.xlsx", "PC", may + 59s + 900ms, "UTC", "Plan (Conflict PC 2024-05-01 10-00).xlsx"},
        {"archive.tar.gz", "PC", may, "UTC", "archive.tar (Conflict PC 2024-05-01 10-00).gz"},
        {"v1.2.final.docx", "PC", may, "UTC", "v1.2.final (Conflict PC 2024-05-01 10-00).docx"},
        {"README", "PC", may, "UTC", "README (Conflict PC 2024-05-01 10-00)"},
        {".bashrc", "PC", may, "UTC", ".bashrc (Conflict PC 2024-05-01 10-00)"},
        {"draft.", "PC", may, "UTC", "draft. (Conflict PC 2024-05-01 10-00)"},
        {"notes.my file", "PC", may, "UTC", "notes.my file (Conflict PC 2024-05-01 10-00)"},
        {"Report.pdf", "a/b\\c:d*e?f\"g<h>i|j", may, "UTC",
         "Report (Conflict abcdefghij 2024-05-01 10-00).pdf"},
        {"Report.pdf", "/\\:*?\"<>|", may, "UTC", "Report (Conflict  2024-05-01 10-00).pdf"},
        {"Report.pdf", "", may, "UTC", "Report (Conflict  2024-05-01 10-00).pdf"},
        {"Report.pdf", "PC", may, "Not/A_Zone", "Report (Conflict PC 2024-05-01 10-00).pdf"},
        {"Report.pdf", " Jörg's  MacBook ", may, "UTC",
         "Report (Conflict  Jörg's  MacBook  2024-05-01 10-00).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.zone);
        EXPECT_EQ(DriveNames::conflictName(c.name, "Conflict", c.device, c.at, c.zone), c.expected);
    }
}

TEST(DriveNames, ConflictDateIgnoresTheUserLocale) {
    auto previous = icu::Locale::getDefault();
    const char* locales[] = {"ar_EG", "th_TH@calendar=buddhist", "fa_IR", "ja_JP@calendar=japanese"};
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(
            DriveNames::conflictName("a.txt", "Konflikt", "PC", utc(2024, 5, 1, 10, 0), "Europe/Berlin"),
            "a (Konflikt PC 2024-05-01 12-00).txt");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
}

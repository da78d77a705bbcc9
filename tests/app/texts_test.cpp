#include "app/texts.h"
#include "app_texts_fixture.h"
#include "platform/foundation/iso8601.h"

using platform::foundation::Instant;
using namespace std::chrono_literals;

namespace {

const Instant now = *platform::foundation::iso8601::parse("2024-06-15T12:00:00Z");

} // namespace

TEST_F(AppTexts, GermanOnlyWhenTheFirstLanguageBeginsWithDe) {
    struct Case {
        std::vector<std::string> languages;
        bool german;
    } cases[] = {
        {{}, false},
        {{"de"}, true},
        {{"de-DE"}, true},
        {{"de-AT"}, true},
        {{"de-CH", "en-US"}, true},
        {{"en-DE"}, false},
        {{"en-GB", "de-DE"}, false},
        {{"fr-FR", "de"}, false},
        {{"DE"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.languages));
        prefer(c.languages);
        EXPECT_EQ(platform::foundation::prefersGerman(), c.german);
        EXPECT_EQ(app::localized("Deutsch", "English"), c.german ? "Deutsch" : "English");
        EXPECT_EQ(app::syncedText("x"), c.german ? "Abgeglichen x" : "Synced x");
    }
}

TEST_F(AppTexts, RelativeTimeIsJustNowBelow45SecondsElseTheFormattersPhrase) {
    struct Case {
        Instant event;
        const char* english;
        const char* german;
    } cases[] = {
        {now, "just now", "gerade eben"},          {now - 44900ms, "just now", "gerade eben"},
        {now + 10s, "just now", "gerade eben"},    {now + 2h, "just now", "gerade eben"},
        {now - 45s, "45 sec. ago", "vor 45 Sek."}, {now - 5min, "5 min. ago", "vor 5 Min."},
        {now - 26h, "yesterday", "gestern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        prefer(english);
        EXPECT_EQ(app::relativeTime(c.event, now), c.english);
        prefer(german);
        EXPECT_EQ(app::relativeTime(c.event, now), c.german);
    }
}

TEST_F(AppTexts, RelativeTimeWithoutALanguageIsAmericanEnglish) {
    prefer({});
    EXPECT_EQ(app::relativeTime(now - 45s, now), "45 sec. ago");
    prefer({"en-GB"});
    EXPECT_EQ(app::relativeTime(now - 45s, now), "45 sec. ago");
}

TEST_F(AppTexts, PrefixedTexts) {
    prefer(german);
    EXPECT_EQ(app::localizedPrefix("Text", "Vor ", "Before "), "Vor Text");
    EXPECT_EQ(app::syncedText("vor 5 Min."), "Abgeglichen vor 5 Min.");
    EXPECT_EQ(app::versionText("1.4.2"), "Version 1.4.2");
    EXPECT_EQ(app::updateAvailableText("2.0"), "Version 2.0 ist verfügbar.");
    prefer(english);
    EXPECT_EQ(app::localizedPrefix("Text", "Vor ", "Before "), "Before Text");
    EXPECT_EQ(app::syncedText("5 min. ago"), "Synced 5 min. ago");
    EXPECT_EQ(app::versionText("1.4.2"), "Version 1.4.2");
    EXPECT_EQ(app::updateAvailableText("2.0"), "Version 2.0 is available.");
}

TEST_F(AppTexts, TransferCountsTakeTheSingularOnlyForOne) {
    struct Case {
        std::int64_t count;
        const char* uploadingEnglish;
        const char* downloadingEnglish;
        const char* uploadingGerman;
        const char* downloadingGerman;
    } cases[] = {
        {1, "Uploading 1 file", "Downloading 1 file", "1 Datei wird hochgeladen", "1 Datei wird geladen"},
        {0, "Uploading 0 files", "Downloading 0 files", "0 Dateien werden hochgeladen",
         "0 Dateien werden geladen"},
        {2, "Uploading 2 files", "Downloading 2 files", "2 Dateien werden hochgeladen",
         "2 Dateien werden geladen"},
        {-1, "Uploading -1 files", "Downloading -1 files", "-1 Dateien werden hochgeladen",
         "-1 Dateien werden geladen"},
        {1234567, "Uploading 1234567 files", "Downloading 1234567 files",
         "1234567 Dateien werden hochgeladen", "1234567 Dateien werden geladen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        prefer(english);
        EXPECT_EQ(app::uploadingText(c.count), c.uploadingEnglish);
        EXPECT_EQ(app::downloadingText(c.count), c.downloadingEnglish);
        prefer(german);
        EXPECT_EQ(app::uploadingText(c.count), c.uploadingGerman);
        EXPECT_EQ(app::downloadingText(c.count), c.downloadingGerman);
    }
}

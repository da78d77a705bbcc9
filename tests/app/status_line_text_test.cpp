#include "app/status_line_text.h"
#include "app_texts_fixture.h"
#include "platform/foundation/iso8601.h"

using app::Overall;
using app::Transfers;
using platform::foundation::Instant;
using namespace std::chrono_literals;

TEST_F(AppTexts, StatusLineForEachOverallState) {
    const Instant now = *platform::foundation::iso8601::parse("2024-06-15T12:00:00Z");
    struct Case {
        const char* name;
        Overall overall;
        Transfers transfers;
        const char* english;
        const char* german;
    } cases[] = {
        {"up to date, never reached",
         Overall::upToDate(std::nullopt),
         {},
         "Everything up to date",
         "Alles aktuell"},
        {"up to date, reached 5 min ago",
         Overall::upToDate(now - 5min),
         {},
         "Synced 5 min. ago",
         "Abgeglichen vor 5 Min."},
        {"up to date, reached 10 s ago",
         Overall::upToDate(now - 10s),
         {},
         "Synced just now",
         "Abgeglichen gerade eben"},
        {"not signed in", Overall::notSignedIn(), {}, "Not signed in", "Nicht angemeldet"},
        {"downloads only",
         Overall::syncing(),
         {0, 3, 0.5},
         "Downloading 3 files",
         "3 Dateien werden geladen"},
        {"uploads beside downloads",
         Overall::syncing(),
         {2, 5, 0.1},
         "Uploading 2 files",
         "2 Dateien werden hochgeladen"},
        {"one upload", Overall::syncing(), {1, 0, 0.0}, "Uploading 1 file", "1 Datei wird hochgeladen"},
        {"offline while transfers wait",
         Overall::offline(),
         {4, 0, 0.0},
         "Offline – changes go out later",
         "Keine Verbindung – Änderungen gehen später raus"},
        {"signed out", Overall::signedOut(), {}, "Sign-in ended", "Anmeldung abgelaufen"},
        {"update required", Overall::updateRequired(), {}, "Update required", "Update erforderlich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefer(english);
        EXPECT_EQ(app::statusLineText(c.overall, c.transfers, now), c.english);
        prefer(german);
        EXPECT_EQ(app::statusLineText(c.overall, c.transfers, now), c.german);
    }
}

TEST_F(AppTexts, StatusLineTimeMovesWithTheDrawingInstant) {
    const Instant since = *platform::foundation::iso8601::parse("2024-06-15T12:00:00Z");
    prefer(english);
    EXPECT_EQ(app::statusLineText(Overall::upToDate(since), {}, since + 30s), "Synced just now");
    EXPECT_EQ(app::statusLineText(Overall::upToDate(since), {}, since + 3h), "Synced 3 hr. ago");
}

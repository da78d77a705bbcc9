#include "app/activity_kind_label.h"
#include "app_texts_fixture.h"

using Kind = drivekit::ActivityEntry::Kind;

TEST_F(AppTexts, EveryActivityKindHasALabelInBothLanguages) {
    struct Case {
        Kind kind;
        const char* english;
        const char* german;
    } cases[] = {
        {Kind::downloaded, "Downloaded", "Geladen"},
        {Kind::downloadFailed, "Not downloaded", "Nicht geladen"},
        {Kind::uploaded, "Uploaded", "Hochgeladen"},
        {Kind::newVersion, "New version saved", "Neue Version gespeichert"},
        {Kind::createdFolder, "Folder created", "Ordner angelegt"},
        {Kind::renamed, "Renamed", "Umbenannt"},
        {Kind::moved, "Moved", "Verschoben"},
        {Kind::trashed, "Moved to Ormvale's trash", "In den Ormvale-Papierkorb gelegt"},
        {Kind::refused, "Refused by Ormvale", "Von Ormvale abgelehnt"},
        {Kind::conflictCopy, "Conflict copy created", "Konfliktkopie angelegt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(drivekit::toString(c.kind));
        prefer(english);
        EXPECT_EQ(app::label(c.kind), c.english);
        prefer(german);
        EXPECT_EQ(app::label(c.kind), c.german);
    }
}

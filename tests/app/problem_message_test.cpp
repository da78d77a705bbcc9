#include "app/problem_message.h"
#include "app_texts_fixture.h"

namespace {

constexpr const char* serverDetail = "Der Server sagt nein.";

} // namespace

TEST_F(AppTexts, KnownCodesGiveTheProgramsOwnSentence) {
    struct Case {
        const char* code;
        const char* english;
        const char* german;
    } cases[] = {
        {"file_forbidden", "You do not have the right for this in Ormvale.",
         "Dafür fehlt Ihnen in Ormvale das Recht."},
        {"folder_forbidden", "You do not have the right for this in Ormvale.",
         "Dafür fehlt Ihnen in Ormvale das Recht."},
        {"permission_denied", "You do not have the right for this in Ormvale.",
         "Dafür fehlt Ihnen in Ormvale das Recht."},
        {"forbidden", "You do not have the right for this in Ormvale.",
         "Dafür fehlt Ihnen in Ormvale das Recht."},
        {"file_is_evidence", "The file is evidence and is kept as it is.",
         "Die Datei ist ein Beleg und wird aufbewahrt – sie bleibt, wie sie ist."},
        {"retention_active", "The file is evidence and is kept as it is.",
         "Die Datei ist ein Beleg und wird aufbewahrt – sie bleibt, wie sie ist."},
        {"document_frozen", "The file is evidence and is kept as it is.",
         "Die Datei ist ein Beleg und wird aufbewahrt – sie bleibt, wie sie ist."},
        {"drive_entry_fixed", "Ormvale's own folders cannot be renamed, moved or deleted.",
         "Ormvales eigene Ordner können nicht umbenannt, verschoben oder gelöscht werden."},
        {"drive_not_a_place", "Files cannot be added here.", "Hier können keine Dateien abgelegt werden."},
        {"drive_name_invalid", "This name is not allowed in Ormvale.",
         "Dieser Name ist in Ormvale nicht erlaubt."},
        {"different_area", "Files stay in their area (files, a contract, an object).",
         "Dateien bleiben in ihrem Bereich (Dateien, ein Vertrag, ein Objekt)."},
        {"drive_file_too_large", "The file is too large.", "Die Datei ist zu groß."},
        {"account_on_hold", "Your Ormvale account is on hold; changes are not possible.",
         "Ihr Ormvale-Konto ist gesperrt, Änderungen sind nicht möglich."},
        {"file_infected", "The file was found to be malware.", "Die Datei wurde als Schadsoftware erkannt."},
        {"file_scan_pending", "The file is still being checked for malware – open it again in a moment.",
         "Die Datei wird noch auf Schadsoftware geprüft – gleich noch einmal öffnen."},
        {"file_not_scanned",
         "The file could not be checked for malware; Ormvale does not hand it out like this.",
         "Die Datei konnte nicht auf Schadsoftware geprüft werden; Ormvale gibt sie so nicht heraus."},
        {"drive_item_not_found", "This no longer exists in Ormvale – or you may not see it.",
         "Das gibt es in Ormvale nicht mehr – oder Sie dürfen es nicht sehen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        prefer(english);
        EXPECT_EQ(app::problemMessage(c.code, serverDetail), c.english);
        EXPECT_EQ(app::problemMessage(c.code, std::nullopt), c.english);
        prefer(german);
        EXPECT_EQ(app::problemMessage(c.code, serverDetail), c.german);
    }
}

TEST_F(AppTexts, OtherCodesAndNoCodeGiveTheStoredDetail) {
    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> detail;
    } cases[] = {
        {"Forbidden", serverDetail},    {"drive_not_syncable", "Verknüpfungen bleiben auf diesem Rechner."},
        {"forbidden ", serverDetail},   {"", serverDetail},
        {"no_such_code", std::nullopt}, {std::nullopt, serverDetail},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or("(no code)") + " / " + c.detail.value_or("(no detail)"));
        for (const auto& languages : {english, german}) {
            prefer(languages);
            EXPECT_EQ(app::problemMessage(c.code, c.detail), c.detail);
        }
    }
}

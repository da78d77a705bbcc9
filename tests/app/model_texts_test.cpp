#include "app/model_texts.h"
#include "app_texts_fixture.h"

#include <functional>

TEST_F(AppTexts, TheModelsOwnSentencesInBothLanguages) {
    struct Case {
        std::function<std::string()> text;
        const char* english;
        const char* german;
    } cases[] = {
        {app::modelTexts::upToDate, "Up to date", "Aktuell"},
        {app::modelTexts::notSignedIn, "Not signed in", "Nicht angemeldet"},
        {app::modelTexts::syncing, "Syncing …", "Wird abgeglichen …"},
        {app::modelTexts::signInEnded, "Your sign-in ended. Please sign in again.",
         "Die Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an."},
        {app::modelTexts::updateRequired, "Please update Ormvale Drive; this system needs a newer version.",
         "Bitte aktualisieren Sie Ormvale Drive, dieses System braucht eine neuere Version."},
        {app::modelTexts::noContainer, "The app is not installed completely (app group missing).",
         "Die App ist nicht vollständig installiert (App-Gruppe fehlt)."},
        {app::modelTexts::driveDisabled,
         "The desktop drive is switched off for your company. Your administration can switch it on under "
         "company data › Modules.",
         "Das Desktop-Laufwerk ist für Ihr Unternehmen ausgeschaltet. Ihre Administration kann es unter "
         "Mandantendaten › Module einschalten."},
        {app::modelTexts::signInDeclined, "The sign-in was declined.", "Die Anmeldung wurde abgelehnt."},
        {app::modelTexts::notAnAddress, "This is not a valid address.", "Das ist keine gültige Adresse."},
        {app::modelTexts::noSystemFound, "No Ormvale system was found at this address.",
         "Unter dieser Adresse wurde kein Ormvale-System gefunden."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        prefer(english);
        EXPECT_EQ(c.text(), c.english);
        prefer({"de-CH", "en-US"});
        EXPECT_EQ(c.text(), c.german);
        prefer({});
        EXPECT_EQ(c.text(), c.english);
    }
    // The ellipsis is the one character U+2026 after a blank.
    prefer(english);
    EXPECT_TRUE(app::modelTexts::syncing().ends_with(" \u2026"));
}

#include "app/model_texts.h"

#include "app/texts.h"

namespace app::modelTexts {

std::string statusText(ModelStatus status) {
    switch (status) {
    case ModelStatus::notSignedIn:
        return notSignedIn();
    case ModelStatus::upToDate:
        return upToDate();
    case ModelStatus::syncing:
        return syncing();
    case ModelStatus::signInEnded:
        return signInEnded();
    case ModelStatus::updateRequired:
        return updateRequired();
    }
    return upToDate();
}

std::string upToDate() {
    return localized("Aktuell", "Up to date");
}

std::string notSignedIn() {
    return localized("Nicht angemeldet", "Not signed in");
}

std::string syncing() {
    return localized("Wird abgeglichen …", "Syncing …");
}

std::string signInEnded() {
    return localized("Die Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.",
                     "Your sign-in ended. Please sign in again.");
}

std::string updateRequired() {
    return localized("Bitte aktualisieren Sie Ormvale Drive, dieses System braucht eine neuere Version.",
                     "Please update Ormvale Drive; this system needs a newer version.");
}

std::string noContainer() {
    return localized("Die App ist nicht vollständig installiert (App-Gruppe fehlt).",
                     "The app is not installed completely (app group missing).");
}

std::string driveDisabled() {
    return localized("Das Desktop-Laufwerk ist für Ihr Unternehmen ausgeschaltet. Ihre Administration kann "
                     "es unter Mandantendaten › Module einschalten.",
                     "The desktop drive is switched off for your company. Your administration can switch it "
                     "on under company data › Modules.");
}

std::string signInDeclined() {
    return localized("Die Anmeldung wurde abgelehnt.", "The sign-in was declined.");
}

std::string notAnAddress() {
    return localized("Das ist keine gültige Adresse.", "This is not a valid address.");
}

std::string noSystemFound() {
    return localized("Unter dieser Adresse wurde kein Ormvale-System gefunden.",
                     "No Ormvale system was found at this address.");
}

std::string driveNotSetUp() {
    return localized("Das Laufwerk konnte auf diesem Computer nicht eingerichtet werden.",
                     "The drive could not be set up on this computer.");
}

} // namespace app::modelTexts

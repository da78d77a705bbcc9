#include "app/status_line_text.h"

#include "app/texts.h"

namespace app {

std::string statusLineText(const Overall& overall, const Transfers& transfers,
                           platform::foundation::Instant now) {
    switch (overall.kind()) {
    case Overall::Kind::upToDate:
        if (overall.since()) {
            return syncedText(relativeTime(*overall.since(), now));
        }
        return localized("Alles aktuell", "Everything up to date");
    case Overall::Kind::notSignedIn:
        return localized("Nicht angemeldet", "Not signed in");
    case Overall::Kind::syncing:
        // Uploads are what the user waits for, so they are named even while downloads run beside them.
        return transfers.uploading > 0 ? uploadingText(transfers.uploading)
                                       : downloadingText(transfers.downloading);
    case Overall::Kind::offline:
        return localized("Keine Verbindung – Änderungen gehen später raus", "Offline – changes go out later");
    case Overall::Kind::signedOut:
        return localized("Anmeldung abgelaufen", "Sign-in ended");
    case Overall::Kind::updateRequired:
        return localized("Update erforderlich", "Update required");
    }
    return {};
}

} // namespace app

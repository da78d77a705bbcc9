/*
 * Maps the kind of an activity entry to a short label, giving `localized` a German and an English
 * text for it.
 */
#include "app/activity_kind_label.h"

#include "app/texts.h"

namespace app {

std::string label(drivekit::ActivityEntry::Kind kind) {
    using Kind = drivekit::ActivityEntry::Kind;
    switch (kind) {
    case Kind::downloaded:
        return localized("Geladen", "Downloaded");
    case Kind::downloadFailed:
        return localized("Nicht geladen", "Not downloaded");
    case Kind::uploaded:
        return localized("Hochgeladen", "Uploaded");
    case Kind::newVersion:
        return localized("Neue Version gespeichert", "New version saved");
    case Kind::createdFolder:
        return localized("Ordner angelegt", "Folder created");
    case Kind::renamed:
        return localized("Umbenannt", "Renamed");
    case Kind::moved:
        return localized("Verschoben", "Moved");
    case Kind::trashed:
        return localized("In den Ormvale-Papierkorb gelegt", "Moved to Ormvale's trash");
    case Kind::refused:
        return localized("Von Ormvale abgelehnt", "Refused by Ormvale");
    case Kind::conflictCopy:
        return localized("Konfliktkopie angelegt", "Conflict copy created");
    }
    // Reached when the value matches none of the cases, such as a number cast to `Kind`; the label
    // is then empty. Without a `default` branch, compilers can warn when a new kind has no case.
    return {};
}

} // namespace app

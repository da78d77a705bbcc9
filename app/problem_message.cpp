#include "app/problem_message.h"

#include "app/texts.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace app {
namespace {

struct ProblemSentence {
    std::vector<std::string_view> codes;
    std::string_view english;
    std::string_view german;
};

const std::array<ProblemSentence, 12>& problemSentences() {
    static const std::array<ProblemSentence, 12> sentences{{
        {{"file_forbidden", "folder_forbidden", "permission_denied", "forbidden"},
         "You do not have the right for this in Ormvale.",
         "Dafür fehlt Ihnen in Ormvale das Recht."},
        {{"file_is_evidence", "retention_active", "document_frozen"},
         "The file is evidence and is kept as it is.",
         "Die Datei ist ein Beleg und wird aufbewahrt – sie bleibt, wie sie ist."},
        {{"drive_entry_fixed"},
         "Ormvale's own folders cannot be renamed, moved or deleted.",
         "Ormvales eigene Ordner können nicht umbenannt, verschoben oder gelöscht werden."},
        {{"drive_not_a_place"}, "Files cannot be added here.", "Hier können keine Dateien abgelegt werden."},
        {{"drive_name_invalid"},
         "This name is not allowed in Ormvale.",
         "Dieser Name ist in Ormvale nicht erlaubt."},
        {{"different_area"},
         "Files stay in their area (files, a contract, an object).",
         "Dateien bleiben in ihrem Bereich (Dateien, ein Vertrag, ein Objekt)."},
        {{"drive_file_too_large"}, "The file is too large.", "Die Datei ist zu groß."},
        {{"account_on_hold"},
         "Your Ormvale account is on hold; changes are not possible.",
         "Ihr Ormvale-Konto ist gesperrt, Änderungen sind nicht möglich."},
        {{"file_infected"},
         "The file was found to be malware.",
         "Die Datei wurde als Schadsoftware erkannt."},
        {{"file_scan_pending"},
         "The file is still being checked for malware – open it again in a moment.",
         "Die Datei wird noch auf Schadsoftware geprüft – gleich noch einmal öffnen."},
        {{"file_not_scanned"},
         "The file could not be checked for malware; Ormvale does not hand it out like this.",
         "Die Datei konnte nicht auf Schadsoftware geprüft werden; Ormvale gibt sie so nicht heraus."},
        {{"drive_item_not_found"},
         "This no longer exists in Ormvale – or you may not see it.",
         "Das gibt es in Ormvale nicht mehr – oder Sie dürfen es nicht sehen."},
    }};
    return sentences;
}

} // namespace

std::optional<std::string> problemMessage(const std::optional<std::string>& code,
                                          const std::optional<std::string>& detail) {
    if (!code) {
        return detail;
    }
    for (const auto& sentence : problemSentences()) {
        if (std::ranges::find(sentence.codes, *code) != sentence.codes.end()) {
            return localized(sentence.german, sentence.english);
        }
    }
    return detail;
}

} // namespace app

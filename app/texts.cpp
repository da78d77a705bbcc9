#include "app/texts.h"

#include "platform/foundation/host_information.h"
#include "platform/foundation/relative_date_time_formatter.h"

namespace app {
namespace {

using platform::foundation::prefersGerman;
using platform::foundation::RelativeDateTimeFormatter;

constexpr auto justNowLimit = std::chrono::seconds(45);

std::string concatenated(std::string_view first, std::string_view second, std::string_view third = {}) {
    std::string text;
    text.reserve(first.size() + second.size() + third.size());
    return text.append(first).append(second).append(third);
}

} // namespace

std::string localized(std::string_view german, std::string_view english) {
    return std::string(prefersGerman() ? german : english);
}

std::string relativeTime(platform::foundation::Instant event, platform::foundation::Instant now) {
    bool german = prefersGerman();
    if (now - event < justNowLimit) {
        return german ? "gerade eben" : "just now";
    }
    return RelativeDateTimeFormatter{.locale = german ? "de_DE" : "en_US",
                                     .unitsStyle = RelativeDateTimeFormatter::UnitsStyle::short_,
                                     .dateTimeStyle = RelativeDateTimeFormatter::DateTimeStyle::named}
        .localizedString(event, now);
}

std::string localizedPrefix(std::string_view text, std::string_view german, std::string_view english) {
    return concatenated(prefersGerman() ? german : english, text);
}

std::string syncedText(std::string_view phrase) {
    return localizedPrefix(phrase, "Abgeglichen ", "Synced ");
}

std::string versionText(std::string_view version) {
    return localizedPrefix(version, "Version ", "Version ");
}

std::string uploadingText(std::int64_t count) {
    if (prefersGerman()) {
        return count == 1 ? "1 Datei wird hochgeladen"
                          : std::to_string(count) + " Dateien werden hochgeladen";
    }
    return count == 1 ? "Uploading 1 file" : concatenated("Uploading ", std::to_string(count), " files");
}

std::string downloadingText(std::int64_t count) {
    if (prefersGerman()) {
        return count == 1 ? "1 Datei wird geladen" : std::to_string(count) + " Dateien werden geladen";
    }
    return count == 1 ? "Downloading 1 file" : concatenated("Downloading ", std::to_string(count), " files");
}

std::string updateAvailableText(std::string_view version) {
    return concatenated("Version ", version, prefersGerman() ? " ist verfügbar." : " is available.");
}

} // namespace app

#include "drivekit/drive_names.h"

#include "platform/foundation/path_extension.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace drivekit::DriveNames {
namespace {

constexpr std::array<std::string_view, 5> ignoredNames{
    "desktop.ini", "thumbs.db", ".ds_store", "icon\r", ".localized",
};

constexpr std::string_view removedFromDevice = "/\\:*?\"<>|";

std::string lowercased(std::string_view name) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), std::int32_t(name.size())));
    std::string lower;
    text.toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

bool isTemporaryLowercased(std::string_view name) {
    return name.ends_with(".tmp") || name.starts_with("~wr") || name.starts_with(".~lock.") ||
           name.ends_with(".swp") || name.ends_with("~") || name.find(".sb-") != std::string_view::npos;
}

std::string withoutRemovedCharacters(std::string_view device) {
    std::string kept;
    std::copy_if(device.begin(), device.end(), std::back_inserter(kept),
                 [](char c) { return removedFromDevice.find(c) == std::string_view::npos; });
    return kept;
}

std::string formatDate(platform::foundation::Instant at, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd HH-mm", -1, US_INV),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("the date pattern cannot be made");
    }
    auto zoneId =
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), std::int32_t(timeZone.size())));
    format.adoptTimeZone(icu::TimeZone::createTimeZone(zoneId));
    auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(UDate(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

bool isIgnored(std::string_view name) {
    auto lower = lowercased(name);
    return std::find(ignoredNames.begin(), ignoredNames.end(), lower) != ignoredNames.end() ||
           lower.starts_with("~$") || lower.starts_with("._") || isTemporary(lower);
}

bool isTemporary(std::string_view name) {
    return isTemporaryLowercased(lowercased(name));
}

std::string conflictName(std::string_view name, std::string_view word, std::string_view device,
                         platform::foundation::Instant at, std::string_view timeZone) {
    auto extension = platform::foundation::pathExtension(name);
    auto base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    std::string result(base);
    result += " (";
    result += word;
    result += ' ';
    result += withoutRemovedCharacters(device);
    result += ' ';
    result += formatDate(at, timeZone);
    result += ')';
    if (!extension.empty()) {
        result += '.';
        result += extension;
    }
    return result;
}

} // namespace drivekit::DriveNames

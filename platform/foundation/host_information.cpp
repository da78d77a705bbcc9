#include "platform/foundation/host_information.h"

#include "platform/foundation/files.h"

#include <cstdlib>
#include <unistd.h>

namespace platform::foundation {
namespace {

// machine-info values follow the shell's quoting: optional single or double quotes, backslash escapes.
std::string unquoted(std::string_view value) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            out += value[++i];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    std::optional<std::string> contents;
    try {
        contents = files::readFileIfExists(machineInfo);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    if (!contents) {
        return std::nullopt;
    }
    std::string_view rest = *contents;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.starts_with(key)) {
            auto name = unquoted(line.substr(key.size()));
            if (!name.empty()) {
                return name;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string languageTag(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string tag(locale);
    for (auto& c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    return tag;
}

bool namesALanguage(std::string_view locale) {
    return !locale.empty() && locale != "C" && locale != "POSIX" && !locale.starts_with("C.");
}

} // namespace

std::optional<std::string> localizedHostName(const std::filesystem::path& machineInfo) {
    if (auto pretty = prettyHostName(machineInfo)) {
        return pretty;
    }
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') {
        return std::string(buffer);
    }
    return std::nullopt;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    const char* chosen = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            chosen = value;
            break;
        }
    }
    // LANGUAGE only counts when a locale is set at all, as gettext has it.
    const char* list = std::getenv("LANGUAGE");
    if (list != nullptr && *list != '\0' && chosen != nullptr && namesALanguage(chosen)) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto entry = rest.substr(0, colon);
            if (namesALanguage(entry)) {
                languages.push_back(languageTag(entry));
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    if (languages.empty() && chosen != nullptr && namesALanguage(chosen)) {
        languages.push_back(languageTag(chosen));
    }
    return languages;
}

bool prefersGerman() {
    auto languages = preferredLanguages();
    return !languages.empty() && languages.front().starts_with("de");
}

} // namespace platform::foundation

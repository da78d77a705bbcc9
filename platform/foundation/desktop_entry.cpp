#include "platform/foundation/desktop_entry.h"

#include <stdexcept>

namespace platform::foundation {
namespace {

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

std::string escape(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    // A leading blank would be taken for the blank after "=".
    if (!escaped.empty() && escaped.front() == ' ') {
        escaped.replace(0, 1, "\\s");
    }
    return escaped;
}

std::string unescape(std::string_view value) {
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            plain += ' ';
            break;
        case 'n':
            plain += '\n';
            break;
        case 't':
            plain += '\t';
            break;
        case 'r':
            plain += '\r';
            break;
        case '\\':
            plain += '\\';
            break;
        default:
            plain += '\\', plain += value[i];
        }
    }
    return plain;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string quoteExecWord(std::string_view word) {
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string doubled;
    for (char c : word) {
        if (isControl(c)) {
            throw std::invalid_argument("A word of an Exec line holds a control character.");
        }
        doubled += c;
        if (c == '%') {
            doubled += '%';
        }
    }
    if (!doubled.empty() && doubled.find_first_of(reserved) == std::string::npos) {
        return doubled;
    }
    std::string quoted = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

void DesktopEntry::set(const std::string& key, std::string value) {
    for (char c : value) {
        if (isControl(c) && c != '\n' && c != '\t') {
            throw std::invalid_argument("A desktop entry value holds a control character.");
        }
    }
    for (auto& [existing, stored] : keys_) {
        if (existing == key) {
            stored = std::move(value);
            return;
        }
    }
    keys_.emplace_back(key, std::move(value));
}

std::optional<std::string> DesktopEntry::value(std::string_view key) const {
    for (const auto& [existing, stored] : keys_) {
        if (existing == key) {
            return stored;
        }
    }
    return std::nullopt;
}

bool DesktopEntry::isTrue(std::string_view key) const {
    return value(key) == "true";
}

std::string DesktopEntry::text() const {
    std::string text = std::string(groupHeader) + "\n";
    for (const auto& [key, value] : keys_) {
        text += key + "=" + escape(value) + "\n";
    }
    return text;
}

DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inGroup = line == groupHeader;
            continue;
        }
        auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) {
            continue;
        }
        auto key = std::string(trimBlanks(line.substr(0, equals)));
        // The first occurrence of a key counts, as a duplicate makes the file invalid anyway.
        if (!key.empty() && !entry.value(key)) {
            entry.keys_.emplace_back(key, unescape(trimBlanks(line.substr(equals + 1))));
        }
    }
    return entry;
}

std::string DesktopEntry::execLine(const std::vector<std::string>& words,
                                   std::optional<std::string_view> fieldCode) {
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : " ") + quoteExecWord(word);
    }
    if (fieldCode) {
        line += " " + std::string(*fieldCode);
    }
    return line;
}

} // namespace platform::foundation

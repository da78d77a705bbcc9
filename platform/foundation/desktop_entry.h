#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation {

// The "[Desktop Entry]" group of a freedesktop desktop entry file: keys in the order they were set,
// values held unescaped and escaped when written.
class DesktopEntry {
public:
    static constexpr const char* groupHeader = "[Desktop Entry]";

    // Replaces an earlier value of the key. A value holding a control character other than a line break or
    // a tab is refused with std::invalid_argument.
    void set(const std::string& key, std::string value);
    std::optional<std::string> value(std::string_view key) const;
    // True for the boolean value "true" only.
    bool isTrue(std::string_view key) const;

    // The file's text: the group header and one "key=value" line each.
    std::string text() const;

    // The keys of the group; lines it cannot read are passed over, as readers of these files do.
    static DesktopEntry parse(std::string_view text);

    // The program and its arguments as one value of the "Exec" key: each word quoted when it holds a
    // reserved character, "%" doubled so that no word becomes a field code, then `fieldCode` ("%u") when
    // given. Words holding a control character are refused with std::invalid_argument.
    static std::string execLine(const std::vector<std::string>& words,
                                std::optional<std::string_view> fieldCode = std::nullopt);

private:
    std::vector<std::pair<std::string, std::string>> keys_;
};

} // namespace platform::foundation

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::foundation {

// Texts from outside (a server's messages, names, addresses) made safe to write into a log line or a
// record that people read: one line, no terminal escapes, bounded.
struct PrintableText {
    // Longest text kept, in bytes, before the mark that it was cut.
    static constexpr std::size_t limit = 1024;

    // Control characters (C0, DEL, C1) as "\n", "\t", "\r", "\xNN" or "\u0085"; bytes that are not
    // UTF-8 as "\xNN". A backslash stays as it is: many arguments come already quoted and escaped (names,
    // key lists), and escaping them again would garble them; what matters is that no line can be forged.
    static std::string escaped(std::string_view text);
    // Cut on a character boundary to at most `limit` bytes, the mark "…[cut: N bytes]" that tells the
    // length included, so that a text cut once is never cut again.
    static std::string shortened(std::string_view text, std::size_t limit = PrintableText::limit);
    // Both, the cut first.
    static std::string of(std::string_view text) { return escaped(shortened(text)); }
};

} // namespace platform::foundation

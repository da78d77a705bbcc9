#include "drivekit/system_address.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace drivekit::SystemAddress {
namespace {

using platform::foundation::Url;

bool isWhiteSpace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trimWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isWhiteSpace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "_" is no DNS letter, but intranet host names carry it and resolvers answer for them.
bool isDnsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIpv6Character(char c) {
    return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// A lower-cased host that is safe as part of a file name: a DNS name or an IPv4 or bracketed IPv6 literal.
// Dots alone ("." or "..") name no host and would make a domain identifier that is no file name.
bool isPlainHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto inner = host.substr(1, host.size() - 2);
        return std::all_of(inner.begin(), inner.end(), isIpv6Character);
    }
    return host.find_first_not_of('.') != std::string_view::npos &&
           std::all_of(host.begin(), host.end(), isDnsNameCharacter);
}

// The host and port as typed: between "://" and the path, after any user information. Only letters,
// digits, "-", "_", ".", ":" and IPv6 brackets may stand there; an empty one names no host.
bool hasPlainAuthority(std::string_view text) {
    auto start = text.find("://") + 3;
    auto authority = text.substr(start, text.find_first_of("/?#", start) - start);
    auto at = authority.rfind('@');
    auto hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !hostAndPort.empty() && std::all_of(hostAndPort.begin(), hostAndPort.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == ':' || c == '[' || c == ']';
    });
}

[[noreturn]] void refuse() {
    throw SystemAddressError(SystemAddressError::Case::notAWebAddress);
}

} // namespace

Url normalise(std::string_view typed) {
    std::string text(trimWhiteSpace(typed));
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    if (text.empty()) {
        throw SystemAddressError(SystemAddressError::Case::empty);
    }
    if (text.find("://") == std::string::npos) {
        bool loopback = startsWith(lowerAscii(text), "localhost") || startsWith(text, "127.0.0.1");
        text = (loopback ? "http://" : "https://") + text;
    }
    auto parsed = hasPlainAuthority(text) ? Url::parse(text) : std::nullopt;
    if (!parsed) {
        refuse();
    }
    auto scheme = lowerAscii(parsed->scheme());
    auto host = lowerAscii(parsed->host());
    if ((scheme != "https" && scheme != "http") || !isPlainHost(host)) {
        refuse();
    }
    Url::Components components;
    components.scheme = scheme;
    components.host = host;
    components.port = parsed->port();
    components.percentEncodedPath = std::string(1, '/');
    auto system = Url::make(components);
    if (!system) {
        refuse();
    }
    return *system;
}

} // namespace drivekit::SystemAddress

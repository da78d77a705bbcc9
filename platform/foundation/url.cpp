#include "platform/foundation/url.h"

#include <curl/curl.h>
#include <memory>

namespace platform::foundation {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

bool hasControlOrSpace(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// libcurl's normal form of an absolute URL that names a host.
std::optional<std::string> normalisedByCurl(std::string_view text) {
    CurlUrl handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // Without a host libcurl still writes one ("file://localhost/" comes back as "file://(nil)"), which
    // would never parse again.
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        return std::nullopt;
    }
    auto absolute = part(handle.get(), CURLUPART_URL);
    if (!absolute || absolute->size() > UINT32_MAX) {
        return std::nullopt;
    }
    return absolute;
}

// The host and port between "//" and the path, after any user information; libcurl would take the first
// path segment for a host that is missing ("https:///x" as "https://x/").
bool namesAHost(std::string_view text, size_t authorityStart) {
    auto authority = text.substr(authorityStart, text.find_first_of("/?#", authorityStart) - authorityStart);
    auto at = authority.rfind('@');
    auto hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !hostAndPort.empty() && hostAndPort.front() != ':';
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || hasControlOrSpace(text)) {
        return std::nullopt;
    }
    // Only an authority ("//" after the scheme) names a host; libcurl would read "scheme:/path" as one.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//" ||
        !namesAHost(text, colon + 3)) {
        return std::nullopt;
    }
    auto normal = normalisedByCurl(text);
    // A URL always reads back as itself, but libcurl's form is not always its own normal form ("https://%30/"
    // becomes "https://0/", which reads as "https://0.0.0.0/"): such a text is refused.
    if (!normal || (*normal != text && normalisedByCurl(*normal) != normal)) {
        return std::nullopt;
    }
    Url url;
    url.text_ = std::move(*normal);
    if (!url.locateComponents()) {
        return std::nullopt;
    }
    return url;
}

// Splits libcurl's normalised form: scheme "://" [user [":" password] "@"] host [":" port] path
// ["?" query] ["#" fragment], the path always starting with "/".
bool Url::locateComponents() {
    std::string_view text = text_;
    auto range = [](size_t from, size_t to) {
        return Range{std::uint32_t(from), std::uint32_t(to - from), true};
    };
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return false;
    }
    scheme_ = range(0, schemeEnd);
    size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) {
        authorityEnd = text.size();
    }
    size_t hostStart = authorityStart;
    size_t at = text.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
    if (at != std::string_view::npos) {
        size_t userEnd = authorityStart + at;
        size_t passwordColon = text.substr(authorityStart, at).find(':');
        if (passwordColon == std::string_view::npos) {
            user_ = range(authorityStart, userEnd);
        } else {
            user_ = range(authorityStart, authorityStart + passwordColon);
            password_ = range(authorityStart + passwordColon + 1, userEnd);
        }
        hostStart = userEnd + 1;
    }
    size_t hostEnd = authorityEnd;
    if (hostStart < authorityEnd && text[hostStart] == '[') {
        size_t close = text.find(']', hostStart);
        if (close == std::string_view::npos || close >= authorityEnd) {
            return false;
        }
        hostEnd = close + 1;
    } else {
        size_t portColon = text.substr(hostStart, authorityEnd - hostStart).find(':');
        if (portColon != std::string_view::npos) {
            hostEnd = hostStart + portColon;
        }
    }
    host_ = range(hostStart, hostEnd);
    if (host_.length == 0) {
        return false;
    }
    if (hostEnd < authorityEnd) {
        if (text[hostEnd] != ':') {
            return false;
        }
        int port = 0;
        for (size_t i = hostEnd + 1; i < authorityEnd; ++i) {
            if (text[i] < '0' || text[i] > '9' || port > 65535) {
                return false;
            }
            port = port * 10 + (text[i] - '0');
        }
        port_ = hostEnd + 1 < authorityEnd ? port : -1;
    }
    size_t queryMark = text.find('?', authorityEnd);
    size_t fragmentMark = text.find('#', authorityEnd);
    if (queryMark != std::string_view::npos && fragmentMark != std::string_view::npos &&
        queryMark > fragmentMark) {
        queryMark = std::string_view::npos;
    }
    size_t pathEnd = std::min(queryMark, fragmentMark);
    if (pathEnd == std::string_view::npos) {
        pathEnd = text.size();
    }
    path_ = range(authorityEnd, pathEnd);
    if (queryMark != std::string_view::npos) {
        query_ = range(queryMark + 1, fragmentMark == std::string_view::npos ? text.size() : fragmentMark);
    }
    if (fragmentMark != std::string_view::npos) {
        fragment_ = range(fragmentMark + 1, text.size());
    }
    return true;
}

std::optional<std::string> Url::optionalSlice(Range range) const {
    return range.present ? std::optional<std::string>(slice(range)) : std::nullopt;
}

Url::Components Url::components() const {
    Components components;
    components.scheme = scheme();
    components.user = optionalSlice(user_);
    components.password = optionalSlice(password_);
    components.host = host();
    components.port = port();
    components.percentEncodedPath = percentEncodedPath();
    components.percentEncodedQuery = optionalSlice(query_);
    components.percentEncodedFragment = optionalSlice(fragment_);
    return components;
}

std::string Url::percentEncodedPath() const {
    return path_.length == 0 ? std::string("/") : std::string(slice(path_));
}

std::optional<Url> Url::make(const Components& components) {
    if (components.scheme.empty() || components.host.empty()) {
        return std::nullopt;
    }
    std::string text = components.scheme + "://";
    if (components.user) {
        text += *components.user;
        if (components.password) {
            text += ":" + *components.password;
        }
        text += "@";
    }
    text += components.host;
    if (components.port) {
        text += ":" + std::to_string(*components.port);
    }
    const std::string& path = components.percentEncodedPath;
    if (path.empty() || path.front() != '/') {
        text += "/";
    }
    text += path;
    if (components.percentEncodedQuery) {
        text += "?" + *components.percentEncodedQuery;
    }
    if (components.percentEncodedFragment) {
        text += "#" + *components.percentEncodedFragment;
    }
    return parse(text);
}

std::optional<int> Url::effectivePort() const {
    if (port_ >= 0) {
        return port_;
    }
    if (slice(scheme_) == "https") {
        return 443;
    }
    if (slice(scheme_) == "http") {
        return 80;
    }
    return std::nullopt;
}

std::string Url::path() const {
    auto encoded = percentEncodedPath();
    return percent::decode(encoded).value_or(encoded);
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_.present) {
        return items;
    }
    std::string_view query = slice(query_);
    while (true) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        if (!item.empty()) {
            size_t eq = item.find('=');
            std::string_view name = item.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            items.push_back({percent::decode(name).value_or(std::string(name)),
                             percent::decode(value).value_or(std::string(value))});
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return items;
}

std::optional<std::string> Url::fragment() const {
    if (!fragment_.present) {
        return std::nullopt;
    }
    std::string encoded(slice(fragment_));
    return percent::decode(encoded).value_or(encoded);
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    if (hasControlOrSpace(reference)) {
        return std::nullopt;
    }
    CurlUrl handle(curl_url());
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string owned(reference);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto absolute = part(handle.get(), CURLUPART_URL);
    return absolute ? parse(*absolute) : std::nullopt;
}

bool Url::isWeb() const {
    const auto name = scheme();
    return name == "http" || name == "https";
}

bool Url::sameOrigin(const Url& other) const {
    auto lower = [](std::string text) {
        for (auto& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = char(c - 'A' + 'a');
            }
        }
        return text;
    };
    return lower(scheme()) == lower(other.scheme()) && lower(host()) == lower(other.host()) &&
           effectivePort() == other.effectivePort();
}

namespace percent {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view text, std::string_view alsoAllowed) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || (c != '\0' && alsoAllowed.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string encodeQuery(const std::vector<QueryItem>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += '&';
        }
        out += encode(item.name);
        out += '=';
        out += encode(item.value);
    }
    return out;
}

} // namespace percent

} // namespace platform::foundation

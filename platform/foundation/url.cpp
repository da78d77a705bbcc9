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

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || hasControlOrSpace(text)) {
        return std::nullopt;
    }
    // Only an authority ("//" after the scheme) names a host; libcurl would read "scheme:/path" as one.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    CurlUrl handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto absolute = part(handle.get(), CURLUPART_URL);
    if (!scheme || !host || host->empty() || !absolute) {
        return std::nullopt;
    }
    url.components_.scheme = *scheme;
    url.components_.host = *host;
    url.components_.user = part(handle.get(), CURLUPART_USER);
    url.components_.password = part(handle.get(), CURLUPART_PASSWORD);
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        url.components_.port = std::stoi(*port);
    }
    url.components_.percentEncodedPath = part(handle.get(), CURLUPART_PATH).value_or("/");
    url.components_.percentEncodedQuery = part(handle.get(), CURLUPART_QUERY);
    url.components_.percentEncodedFragment = part(handle.get(), CURLUPART_FRAGMENT);
    url.text_ = *absolute;
    return url;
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
    if (components_.port) {
        return components_.port;
    }
    if (components_.scheme == "https") {
        return 443;
    }
    if (components_.scheme == "http") {
        return 80;
    }
    return std::nullopt;
}

std::string Url::path() const {
    return percent::decode(components_.percentEncodedPath).value_or(components_.percentEncodedPath);
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!components_.percentEncodedQuery) {
        return items;
    }
    std::string_view query = *components_.percentEncodedQuery;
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
    if (!components_.percentEncodedFragment) {
        return std::nullopt;
    }
    return percent::decode(*components_.percentEncodedFragment).value_or(*components_.percentEncodedFragment);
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

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

struct QueryItem {
    std::string name;
    std::string value;
    bool operator==(const QueryItem&) const = default;
};

// An absolute URL with a scheme and a host (RFC 3986, parsed by libcurl). Components are kept as
// the text gives them: path, query and fragment percent-encoded.
class Url {
public:
    struct Components {
        std::string scheme;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string host;
        std::optional<int> port;
        std::string percentEncodedPath; // "/" when empty
        std::optional<std::string> percentEncodedQuery;
        std::optional<std::string> percentEncodedFragment;
    };

    // None for text that does not parse or names no host.
    static std::optional<Url> parse(std::string_view text);
    static std::optional<Url> make(const Components& components);

    const std::string& absoluteString() const { return text_; }
    Components components() const;
    std::string scheme() const { return std::string(slice(scheme_)); }
    std::string host() const { return std::string(slice(host_)); }
    std::optional<int> port() const { return port_ < 0 ? std::nullopt : std::optional<int>(port_); }
    // The explicit port, else the scheme's default (80, 443), else none.
    std::optional<int> effectivePort() const;
    std::string percentEncodedPath() const;
    std::string path() const;
    std::vector<QueryItem> queryItems() const;
    std::optional<std::string> fragment() const;

    // RFC 3986 reference resolution against this URL.
    std::optional<Url> resolve(std::string_view reference) const;

    // http or https: the only schemes requests and redirects may use.
    bool isWeb() const;

    // Scheme, host and port equal (the port compared after defaults).
    bool sameOrigin(const Url& other) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    // Where a component lies in the absolute text; kept small because entries hold many URLs.
    struct Range {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        bool present = false;
    };

    Url() = default;
    std::string_view slice(Range range) const {
        return std::string_view(text_).substr(range.offset, range.length);
    }
    std::optional<std::string> optionalSlice(Range range) const;
    bool locateComponents();

    std::string text_;
    Range scheme_, user_, password_, host_, path_, query_, fragment_;
    std::int32_t port_ = -1;
};

namespace percent {

// RFC 3986 unreserved characters: letters, digits, "-", ".", "_", "~".
bool isUnreserved(char c);

// Every byte that is not unreserved and not in `alsoAllowed` becomes "%" and two upper-case hex digits.
std::string encode(std::string_view text, std::string_view alsoAllowed = "");

// None when a "%" is not followed by two hex digits.
std::optional<std::string> decode(std::string_view text);

// Query items joined with "&", names and values encoded so that only unreserved characters stay
// ("&", "=", "+" and "#" never pass as themselves).
std::string encodeQuery(const std::vector<QueryItem>& items);

} // namespace percent

} // namespace platform::foundation

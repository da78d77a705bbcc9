#include "drivekit/sync_api.h"

#include "drivekit/drive_api_error.h"
#include "drivekit/signed_out_error.h"

namespace drivekit {

namespace foundation = platform::foundation;

namespace {

// The base's path with one trailing "/"; a query or fragment of the base never reaches a request, so it is
// dropped here, where it would hide whether the path ends in "/".
foundation::Url normalisedBase(const foundation::Url& base) {
    auto components = base.components();
    if (components.percentEncodedPath.empty() || components.percentEncodedPath.back() != '/') {
        components.percentEncodedPath += "/";
    }
    components.percentEncodedQuery.reset();
    components.percentEncodedFragment.reset();
    return foundation::Url::make(components).value_or(base);
}

// Characters that pass unencoded in a key, besides letters and digits: the URL path's sub-delimiters
// minus "/" and ";".
constexpr std::string_view keyCharacters = "@!$&'()*+,-.:=_~";

} // namespace

SyncAPI::NodeAnswer SyncAPI::NodeAnswer::decode(const JsonReader& reader) {
    reader.requireObject();
    NodeAnswer answer;
    if (auto node = reader.optionalMember("node")) {
        answer.node = DriveEntry::decode(*node);
    }
    answer.parent = reader.optionalString("parent");
    return answer;
}

SyncAPI::PagedAnswer SyncAPI::PagedAnswer::decode(const JsonReader& reader) {
    reader.requireObject();
    PagedAnswer answer;
    if (auto data = reader.optionalMember("data")) {
        answer.data = ChildrenPage::decode(*data);
    }
    if (auto meta = reader.optionalMember("meta")) {
        answer.meta = PageMeta::decode(*meta);
    }
    return answer;
}

SyncAPI::PartUrls SyncAPI::PartUrls::decode(const JsonReader& reader) {
    reader.requireObject();
    auto urls = reader.member("urls");
    if (!urls.value().is_object()) {
        urls.fail(DecodingError::Kind::typeMismatch, "expected an object");
    }
    PartUrls answer;
    for (auto it = urls.value().begin(); it != urls.value().end(); ++it) {
        answer.urls[it.key()] = urls.member(it.key()).string();
    }
    return answer;
}

SyncAPI::SyncAPI(const foundation::Url& base, std::shared_ptr<AccessTokenSource> tokens,
                 std::shared_ptr<foundation::UrlSession> http, std::shared_ptr<foundation::UrlSession> bucket)
    : base_(normalisedBase(base)), tokens_(std::move(tokens)), http_(std::move(http)),
      bucket_(std::move(bucket)) {}

foundation::Url SyncAPI::makeURL(const std::string& relativePath, const Query& query) const {
    auto components = base_.components();
    std::string path = components.percentEncodedPath;
    if (path.empty() || path.back() != '/') {
        path += "/";
    }
    components.percentEncodedPath = path + relativePath;
    components.percentEncodedFragment.reset();
    components.percentEncodedQuery.reset();
    if (!query.empty()) {
        std::vector<foundation::QueryItem> items;
        for (const auto& [name, value] : query) {
            items.push_back({name, value});
        }
        components.percentEncodedQuery = foundation::percent::encodeQuery(items);
    }
    auto url = foundation::Url::make(components);
    if (!url) {
        throw DriveAPIError(0, "bad_address", "The address of the request could not be formed.");
    }
    return *url;
}

std::string SyncAPI::pathSegment(const std::string& text) {
    // "." or ".." would otherwise become a dot segment and name another resource.
    if (text == "." || text == "..") {
        return text == "." ? "%2E" : "%2E%2E";
    }
    return foundation::percent::encode(text, keyCharacters);
}

std::string SyncAPI::itemPath(const std::string& key) {
    return "sync/items/" + pathSegment(key);
}

foundation::UrlRequest SyncAPI::authorized(const foundation::UrlRequest& request, bool forceRefresh) const {
    foundation::UrlRequest copy = request;
    copy.headers.set("Authorization", "Bearer " + tokens_->accessToken(forceRefresh));
    return copy;
}

void SyncAPI::check(const foundation::HttpResponse& response, const std::optional<std::string>& body) {
    if (response.status >= 200 && response.status <= 299) {
        return;
    }
    if (response.status == 401) {
        throw SignedOutError();
    }
    std::optional<Json::Refusal> refusal;
    if (body) {
        refusal = Json::Refusal::read(*body);
    }
    std::optional<std::string> code = refusal ? refusal->code : std::nullopt;
    std::optional<std::string> message = refusal ? refusal->message : std::nullopt;
    throw DriveAPIError(response.status, code,
                        message.value_or("The server answered " + std::to_string(response.status) + "."));
}

foundation::UrlRequest SyncAPI::jsonRequest(const foundation::Url& url, const std::string& method,
                                            const std::optional<std::string>& body) const {
    foundation::UrlRequest request(url);
    request.method = method;
    request.headers.set("Accept", "application/json");
    request.bodyLimit = answerLimit;
    if (body) {
        request.body = *body;
        request.headers.set("Content-Type", "application/json");
    }
    return request;
}

DriveEntry SyncAPI::nodeRequest(const std::string& path, const std::string& method,
                                const std::optional<nlohmann::json>& body,
                                const std::optional<std::string>& once) const {
    std::optional<std::string> bytes;
    if (body) {
        bytes = Json::serialize(*body);
    }
    auto request = jsonRequest(makeURL(path), method, bytes);
    if (once) {
        request.headers.set("Idempotency-Key", *once);
    }
    return std::move(*nodeAnswer(request).node);
}

SyncAPI::NodeAnswer SyncAPI::nodeAnswer(const foundation::UrlRequest& request) const {
    auto answer = exchange(request, [&](const foundation::UrlRequest& r) { return http_->data(r); });
    check(answer.response, answer.body);
    auto envelope = Json::Envelope<NodeAnswer>::decode(answer.body);
    if (!envelope.data) {
        throw DriveAPIError::noData();
    }
    if (!envelope.data->node) {
        throw DriveAPIError::noEntry();
    }
    return std::move(*envelope.data);
}

} // namespace drivekit

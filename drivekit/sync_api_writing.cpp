#include "drivekit/drive_api_error.h"
#include "drivekit/sync_api.h"

namespace drivekit {

namespace foundation = platform::foundation;

namespace {

bool holdsControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string SyncAPI::normalisedEtag(const std::string& etag) {
    if (etag == "*") {
        return etag;
    }
    size_t first = etag.find_first_not_of('"');
    if (first == std::string::npos) {
        return "\"\"";
    }
    size_t last = etag.find_last_not_of('"');
    return "\"" + etag.substr(first, last - first + 1) + "\"";
}

DriveEntry SyncAPI::createFolder(const std::string& parent, const std::string& name,
                                 const std::optional<std::string>& once) const {
    return nodeRequest(itemPath(parent) + "/folders", "POST", nlohmann::json{{"name", name}}, once);
}

DriveEntry SyncAPI::uploadFile(foundation::UrlRequest request, const std::filesystem::path& from) const {
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/octet-stream");
    auto answer = exchange(request, [&](const foundation::UrlRequest& r) { return http_->upload(r, from); });
    check(answer.response, answer.body);
    auto envelope = Json::Envelope<NodeAnswer>::decode(answer.body);
    if (!envelope.data || !envelope.data->node) {
        throw DriveAPIError::noEntry();
    }
    return std::move(*envelope.data->node);
}

DriveEntry SyncAPI::createFile(const std::string& parent, const std::string& name,
                               const std::filesystem::path& from,
                               const std::optional<std::string>& once) const {
    foundation::UrlRequest request(makeURL(itemPath(parent) + "/new", {{"name", name}}));
    request.method = "PUT";
    if (once) {
        request.headers.set("Idempotency-Key", *once);
    }
    return uploadFile(std::move(request), from);
}

DriveEntry SyncAPI::replace(const std::string& key, const std::filesystem::path& from,
                            const std::string& etag) const {
    if (holdsControlCharacter(etag)) {
        throw DriveAPIError(0, "invalid_etag", "The version tag of the file cannot be sent.");
    }
    foundation::UrlRequest request(makeURL(itemPath(key) + "/content"));
    request.method = "PUT";
    request.headers.set("If-Match", normalisedEtag(etag));
    return uploadFile(std::move(request), from);
}

DriveEntry SyncAPI::update(const std::string& key, const std::optional<std::string>& name,
                           const std::optional<std::string>& parent) const {
    nlohmann::json body = nlohmann::json::object();
    if (name) {
        body["name"] = *name;
    }
    if (parent) {
        body["parent"] = *parent;
    }
    return nodeRequest(itemPath(key), "PATCH", body);
}

void SyncAPI::remove(const std::string& key) const {
    try {
        send<EmptyAnswer>(itemPath(key), {}, "DELETE");
    } catch (const DriveAPIError& error) {
        if (!error.isNotFound()) {
            throw;
        }
    }
}

} // namespace drivekit

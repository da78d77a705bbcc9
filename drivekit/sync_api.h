#pragma once

#include "drivekit/access_token_source.h"
#include "drivekit/drive_api_error.h"
#include "drivekit/drive_entry.h"
#include "drivekit/json.h"
#include "drivekit/wire_model.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

namespace drivekit {

// The client of a system's sync REST service. Immutable after construction and shared by any number
// of threads; it keeps no state between requests.
class SyncAPI {
public:
    using Query = std::map<std::string, std::string>;

    // A JSON answer longer than this is not read further: it fails as a server error.
    static constexpr std::int64_t answerLimit = 64 * 1024 * 1024;
    // A download sent without a Content-Length may pass twice the listed size by this much (a newer
    // version may have come meanwhile); past it the download fails as a server error.
    static constexpr std::int64_t downloadMargin = 16 * 1024 * 1024;

    struct NodeAnswer {
        std::optional<DriveEntry> node;
        std::optional<std::string> parent;
        static NodeAnswer decode(const JsonReader& reader);
    };
    struct PagedAnswer {
        std::optional<ChildrenPage> data;
        std::optional<PageMeta> meta;
        static PagedAnswer decode(const JsonReader& reader);
    };
    struct EmptyAnswer {
        static EmptyAnswer decode(const JsonReader&) { return {}; }
    };
    struct PartUrls {
        std::map<std::string, std::string> urls;
        static PartUrls decode(const JsonReader& reader);
    };

    struct Listing {
        DriveEntry node;
        std::vector<DriveEntry> children;
    };
    struct EntryWithParent {
        DriveEntry entry;
        std::string parent; // empty when the answer names none
    };

    SyncAPI(const platform::foundation::Url& base, std::shared_ptr<AccessTokenSource> tokens,
            std::shared_ptr<platform::foundation::UrlSession> http,
            std::shared_ptr<platform::foundation::UrlSession> bucket);

    // The given base without query and fragment; its path always ends in "/".
    const platform::foundation::Url& base() const { return base_; }

    // Reading.
    DriveState state() const;
    // Every page of a collection's listing, joined; the node is the one of the first page. A stop asked
    // for ends it, the page under way too, as a cancelled request.
    Listing children(const std::string& key, std::stop_token stop = {}) const;
    DriveEntry item(const std::string& key) const;
    EntryWithParent itemWithParent(const std::string& key) const;
    ChangesPage changes(const std::string& since) const;
    // Streams the content into a temporary file and moves it to `destination`, replacing what is there.
    // On a refusal the destination stays as it was. The temporary file is made in `temporaryFolder`
    // when one is given (a private folder beside the destination), else in the session's own.
    // Without a Content-Length the body is bounded by `listedSize` (see downloadMargin).
    void download(const std::string& key, const std::filesystem::path& destination,
                  const std::optional<std::filesystem::path>& temporaryFolder = std::nullopt,
                  std::optional<std::int64_t> listedSize = std::nullopt) const;

    // Writing.
    DriveEntry createFolder(const std::string& parent, const std::string& name,
                            const std::optional<std::string>& once) const;
    DriveEntry createFile(const std::string& parent, const std::string& name,
                          const std::filesystem::path& from, const std::optional<std::string>& once) const;
    DriveEntry replace(const std::string& key, const std::filesystem::path& from,
                       const std::string& etag) const;
    DriveEntry update(const std::string& key, const std::optional<std::string>& name,
                      const std::optional<std::string>& parent) const;
    // An entry that is already gone counts as deleted.
    void remove(const std::string& key) const;

    // Uploads a file in parts to presigned addresses; aborts the server's upload after any failure past
    // the start.
    DriveEntry uploadLarge(const std::filesystem::path& from, std::int64_t size, const std::string& name,
                           const std::optional<std::string>& parent,
                           const std::optional<std::string>& replaces,
                           const std::optional<std::string>& expectedEtag) const;

    // "*" stays; any other etag loses its outer double quotes and gets exactly one pair back.
    static std::string normalisedEtag(const std::string& etag);

    // A relative path (already percent-encoded, no leading "/") under the base, with the query items
    // sorted by name.
    platform::foundation::Url makeURL(const std::string& relativePath, const Query& query = {}) const;
    // "sync/items/" and the key, encoded so that it is always exactly one path segment.
    static std::string itemPath(const std::string& key);
    // Server-given text encoded so that it is exactly one path segment.
    static std::string pathSegment(const std::string& text);

    platform::foundation::UrlRequest authorized(const platform::foundation::UrlRequest& request,
                                                bool forceRefresh) const;
    // Passes a 2xx answer; otherwise SignedOutError for 401 and DriveAPIError for the rest.
    static void check(const platform::foundation::HttpResponse& response,
                      const std::optional<std::string>& body);

    DriveEntry nodeRequest(const std::string& path, const std::string& method,
                           const std::optional<nlohmann::json>& body = std::nullopt,
                           const std::optional<std::string>& once = std::nullopt) const;

    template <typename T>
    std::optional<T> send(const std::string& path, const Query& query, const std::string& method,
                          const std::optional<std::string>& body = std::nullopt) const {
        auto request = jsonRequest(makeURL(path, query), method, body);
        auto answer =
            exchange(request, [&](const platform::foundation::UrlRequest& r) { return http_->data(r); });
        check(answer.response, answer.body);
        return Json::Envelope<T>::decode(answer.body).data;
    }

    // Sends an authorised request and, after a 401, once more with a forcibly refreshed token.
    // An answer past its limit is the server's failure.
    template <typename Send>
    auto exchange(const platform::foundation::UrlRequest& request, Send send) const {
        try {
            auto answer = send(authorized(request, false));
            if (answer.response.status == 401) {
                answer = send(authorized(request, true));
            }
            return answer;
        } catch (const platform::foundation::UrlError& error) {
            if (error.code() == platform::foundation::UrlError::Code::bodyTooLarge) {
                throw DriveAPIError(502, "answer_too_large", error.what());
            }
            throw;
        }
    }

    platform::foundation::UrlRequest jsonRequest(const platform::foundation::Url& url,
                                                 const std::string& method,
                                                 const std::optional<std::string>& body) const;

    platform::foundation::UrlSession& http() const { return *http_; }
    platform::foundation::UrlSession& bucket() const { return *bucket_; }

private:
    // Runs the exchange and requires an answer carrying data with a node.
    NodeAnswer nodeAnswer(const platform::foundation::UrlRequest& request) const;
    DriveEntry uploadFile(platform::foundation::UrlRequest request, const std::filesystem::path& from) const;
    std::string putPart(const platform::foundation::FileRange& part, const platform::foundation::Url& address,
                        std::int64_t number) const;
    void abortUpload(const std::string& id) const;
    std::optional<platform::foundation::Url> partAddress(const std::string& text) const;

    platform::foundation::Url base_;
    std::shared_ptr<AccessTokenSource> tokens_;
    std::shared_ptr<platform::foundation::UrlSession> http_;
    std::shared_ptr<platform::foundation::UrlSession> bucket_;
};

} // namespace drivekit

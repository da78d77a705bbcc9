#include "drivekit/drive_api_error.h"
#include "drivekit/sync_api.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unique_fd.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace drivekit {

namespace foundation = platform::foundation;

namespace {

constexpr std::int64_t pageSize = 1000;
// Room is made ahead for the pages the server announces, up to this many children.
constexpr std::int64_t reserveLimit = 1'000'000;
// No listing is followed past this many pages, whatever the server announces.
constexpr std::int64_t pageLimit = reserveLimit / pageSize;
// A refusal is a small JSON object; more than this is not worth reading.
constexpr size_t refusalBodyLimit = 1 << 20;

std::optional<std::string> readRefusalBody(const std::filesystem::path& file) {
    foundation::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string body(refusalBodyLimit, '\0');
    ssize_t count = ::read(fd.get(), body.data(), body.size());
    if (count < 0) {
        return std::nullopt;
    }
    body.resize(size_t(count));
    return body;
}

} // namespace

DriveState SyncAPI::state() const {
    auto data = send<DriveState>("sync/state", {}, "GET");
    if (!data) {
        throw DriveAPIError::noData();
    }
    return std::move(*data);
}

SyncAPI::Listing SyncAPI::children(const std::string& key, std::stop_token stop) const {
    std::optional<DriveEntry> node;
    std::vector<DriveEntry> children;
    std::string previousBody;
    for (std::int64_t page = 1;; ++page) {
        if (page > pageLimit) {
            throw DriveAPIError(502, "too_many_pages",
                                "The listing goes on past " + std::to_string(pageLimit) + " pages.");
        }
        auto request = jsonRequest(
            makeURL("sync/children",
                    {{"key", key}, {"page", std::to_string(page)}, {"per_page", std::to_string(pageSize)}}),
            "GET", std::nullopt);
        request.stop = stop;
        auto answer = exchange(request, [&](const foundation::UrlRequest& r) { return http_->data(r); });
        check(answer.response, answer.body);
        if (page > 1 && answer.body == previousBody) {
            throw DriveAPIError(502, "repeated_page", "The server sent the same page twice.");
        }
        auto body = Json::parse(answer.body);
        auto paged = PagedAnswer::decode(JsonReader(body));
        if (!paged.data) {
            throw DriveAPIError::noData();
        }
        if (!node) {
            node = std::move(paged.data->node);
        }
        if (page == 1 && paged.meta && paged.meta->lastPage > 1) {
            children.reserve(size_t(std::min(paged.meta->lastPage, reserveLimit / pageSize) * pageSize));
        }
        if (children.empty() && children.capacity() == 0) {
            children = std::move(paged.data->children);
        } else {
            children.insert(children.end(), std::make_move_iterator(paged.data->children.begin()),
                            std::make_move_iterator(paged.data->children.end()));
        }
        if (!paged.meta || page >= paged.meta->lastPage) {
            break;
        }
        previousBody = std::move(answer.body);
    }
    return Listing{std::move(*node), std::move(children)};
}

DriveEntry SyncAPI::item(const std::string& key) const {
    return nodeRequest(itemPath(key), "GET");
}

SyncAPI::EntryWithParent SyncAPI::itemWithParent(const std::string& key) const {
    auto answer = nodeAnswer(jsonRequest(makeURL(itemPath(key)), "GET", std::nullopt));
    return EntryWithParent{std::move(*answer.node), answer.parent.value_or("")};
}

ChangesPage SyncAPI::changes(const std::string& since) const {
    auto data = send<ChangesPage>("sync/changes", {{"cursor", since}}, "GET");
    if (!data) {
        throw DriveAPIError::noData();
    }
    return std::move(*data);
}

void SyncAPI::download(const std::string& key, const std::filesystem::path& destination,
                       const std::optional<std::filesystem::path>& temporaryFolder,
                       std::optional<std::int64_t> listedSize) const {
    foundation::UrlRequest request(makeURL(itemPath(key) + "/content"));
    if (listedSize) {
        request.bodyLimit = 2 * std::max<std::int64_t>(*listedSize, 0) + downloadMargin;
        request.limitOnlyWithoutLength = true;
    }
    auto answer = exchange(request, [&](const foundation::UrlRequest& r) {
        return temporaryFolder ? http_->download(r, *temporaryFolder) : http_->download(r);
    });
    if (answer.response.status < 200 || answer.response.status > 299) {
        check(answer.response, readRefusalBody(answer.file.path()));
    }
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    foundation::files::moveFile(answer.file.path(), destination);
    answer.file.release();
}

} // namespace drivekit

/*
 * Builds a signed-in sync API client and answers path questions with it. The constructor runs
 * discovery first, because both the API base and the client ID come from its result. entry() then
 * walks a path folder by folder, and names() and contents() start from the key it finds. No entry
 * is kept here between calls, so each call walks its path again.
 */
#include "demo_server_view.h"

#include "drivekit/access_token_source.h"
#include "drivekit/discovery_client.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url_session.h"
#include "tests/testserver/authorization_form.h"

#include <mutex>
#include <stdexcept>

namespace road_test {
namespace {

namespace files = platform::foundation::files;
using platform::foundation::Url;
using platform::foundation::UrlSession;

class PageSignInTokens final : public drivekit::AccessTokenSource {
public:
    PageSignInTokens(std::string address, std::string clientId)
        : address_(std::move(address)), clientId_(std::move(clientId)) {}

    // Signs in on the first call and again whenever forceRefresh is set; otherwise the stored
    // token is returned. The lock is held during the sign-in, so concurrent callers without
    // forceRefresh wait for it and share its token.
    std::string accessToken(bool forceRefresh) override {
        std::lock_guard lock(mutex_);
        if (token_.empty() || forceRefresh) {
            token_ = testserver::testing::signInThroughPage(address_, clientId_).accessToken;
        }
        return token_;
    }

private:
    std::string address_;
    std::string clientId_;
    std::mutex mutex_;
    std::string token_;
};

// Empty parts are dropped: "a//b" gives "a" from 0 to 1, nothing at 2, then "b" from 3. An empty
// path gives no parts.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

DemoServerView::DemoServerView(const std::string& address) {
    auto system = Url::parse(address + "/");
    if (!system) {
        throw std::invalid_argument("not a system address: " + address);
    }
    auto http = std::make_shared<UrlSession>();
    auto discovery = drivekit::DiscoveryClient(*http).fetch(*system);
    auto tokens = std::make_shared<PageSignInTokens>(address, discovery.clientId.value_or(""));
    api_ = std::make_unique<drivekit::SyncAPI>(discovery.apiBase, tokens, http, std::make_shared<UrlSession>());
}

// Lists one folder per path component and matches names exactly; with no components the loop is
// skipped and the root itself is returned.
std::optional<drivekit::DriveEntry> DemoServerView::entry(const std::string& path) const {
    auto current = api_->item("root");
    for (const auto& name : components(path)) {
        std::optional<drivekit::DriveEntry> found;
        for (auto& child : api_->children(current.key).children) {
            if (child.name == name) {
                found = std::move(child);
            }
        }
        if (!found) {
            return std::nullopt;
        }
        current = std::move(*found);
    }
    return current;
}

// A path that isn't found gives an empty list, just as an empty folder does.
std::vector<std::string> DemoServerView::names(const std::string& folder) const {
    std::vector<std::string> names;
    auto found = entry(folder);
    if (!found) {
        return names;
    }
    for (const auto& child : api_->children(found->key).children) {
        names.push_back(child.name);
    }
    return names;
}

std::string DemoServerView::contents(const std::string& path) const {
    auto found = entry(path);
    if (!found) {
        throw std::runtime_error("not on the server: " + path);
    }
    // download() writes to a path, so the bytes pass through a temporary folder made for this
    // call.
    auto folder = files::makeTemporaryDirectory("server-view");
    auto file = folder / "contents";
    api_->download(found->key, file);
    auto bytes = files::readFile(file);
    std::filesystem::remove_all(folder);
    return bytes;
}

} // namespace road_test

#include "app/app_log.h"
#include "app/app_model.h"
#include "app/model_texts.h"
#include "app/system_domain.h"
#include "drivekit/discovery_client.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/url_session.h"
#include "platform/mainloop/worker.h"

namespace app {
namespace {

using platform::appkit::Workspace;
using platform::appkit::WorkspaceError;
using platform::fileprovider::ItemIdentifier;
using platform::fileprovider::Manager;

std::string describe(const drivekit::UpdateState& update) {
    if (const auto* available = update.ifAvailable()) {
        return "available " + available->version + " at " +
               (available->download ? available->download->absoluteString() : "no address");
    }
    if (const auto* required = update.ifRequired()) {
        return "required at " + (required->download ? required->download->absoluteString() : "no address");
    }
    return "current";
}

std::optional<platform::foundation::Url> downloadOf(const drivekit::UpdateState& update) {
    if (const auto* available = update.ifAvailable()) {
        return available->download;
    }
    if (const auto* required = update.ifRequired()) {
        return required->download;
    }
    return std::nullopt;
}

// Where the item appears in the file manager; none when the host does not know it (or does not run).
QCoro::Task<std::optional<std::filesystem::path>> userVisiblePath(Manager manager, ItemIdentifier item) {
    auto lookUp = platform::mainloop::onWorker([manager, item] { return manager.userVisibleUrl(item); });
    try {
        co_return co_await std::move(lookUp);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace

QCoro::Task<> AppModel::checkForUpdate() {
    if (systems_.empty()) {
        co_return;
    }
    auto system = systems_.front().system;
    std::optional<drivekit::DiscoveryDocument> document;
    auto fetch = platform::mainloop::onWorker([system] {
        return drivekit::DiscoveryClient(platform::foundation::UrlSession::shared()).fetch(system);
    });
    try {
        document = co_await std::move(fetch);
    } catch (const std::exception&) {
        // A failed check leaves everything as it was; the next opening of the menu tries again.
        co_return;
    }
    lastUpdateCheck_ = now();
    auto own = appVersion();
    setUpdate(drivekit::UpdateState::of(own, *document));
    appLog().notice("update check: own %{public}s, %{public}s", own, describe(update_));
    if (update_.ifRequired()) {
        setStatus(ModelStatus::updateRequired);
    }
}

std::string AppModel::appVersion() const {
    return environment_.bundle.string(platform::foundation::Bundle::shortVersionStringKey)
        .value_or(fallbackVersion);
}

void AppModel::openUpdate() {
    auto download = downloadOf(update_);
    if (!download) {
        return;
    }
    try {
        Workspace::shared()->open(*download);
    } catch (const WorkspaceError&) {
        // Only web addresses go to the browser; anything else the system names is left alone.
    }
}

QCoro::Task<> AppModel::reveal(drivekit::ActivityEntry entry) {
    auto found = systemWithDomain(QString::fromStdString(entry.domainId));
    if (!found) {
        co_return;
    }
    auto system = *found;
    auto manager = managerOf(system);
    if (!entry.key || !manager) {
        auto opening = openInFinder(system);
        co_await std::move(opening);
        co_return;
    }
    auto item = *entry.key == "root" ? ItemIdentifier::rootContainer : ItemIdentifier{*entry.key};
    auto lookUp = userVisiblePath(*manager, item);
    auto path = co_await std::move(lookUp);
    if (!path) {
        auto opening = openInFinder(system);
        co_await std::move(opening);
        co_return;
    }
    showInFileManager(*path);
}

QCoro::Task<> AppModel::openInFinder(drivekit::ConnectedSystem system) {
    auto manager = managerOf(system);
    if (!manager) {
        co_return;
    }
    auto lookUp = userVisiblePath(*manager, ItemIdentifier::rootContainer);
    auto root = co_await std::move(lookUp);
    if (!root) {
        co_return;
    }
    try {
        Workspace::shared()->openFolder(*root);
    } catch (const WorkspaceError&) {
        // Not a folder (any more): nothing to open.
    }
}

void AppModel::showInFileManager(const std::filesystem::path& item) {
    try {
        Workspace::shared()->activateFileViewerSelectingURLs({item});
    } catch (const WorkspaceError&) {
        // Only absolute paths are shown, and the host answers nothing else.
    }
}

} // namespace app

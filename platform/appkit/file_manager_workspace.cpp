#include "platform/appkit/file_manager_workspace.h"

#include "platform/foundation/logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>

namespace platform::appkit {
namespace {

const foundation::Logger& log() {
    static const foundation::Logger logger("platform.appkit", "workspace");
    return logger;
}

} // namespace

FileManagerWorkspace::FileManagerWorkspace(QDBusConnection bus) : bus_(std::move(bus)) {}

std::string FileManagerWorkspace::fileUri(const std::filesystem::path& item) {
    return "file://" + foundation::percent::encode(item.string(), "/");
}

void FileManagerWorkspace::activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& items) {
    checkItems(items);
    if (!bus_.isConnected()) {
        log().notice("no session bus; opening the folders of the items");
        openContainingFolders(items);
        return;
    }
    QStringList uris;
    for (const auto& item : items) {
        uris.append(QString::fromStdString(fileUri(item)));
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, "ShowItems");
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [items](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            log().notice("no file manager answered (%{public}s); opening the folders of the items",
                         finished->error().name().toStdString());
            openContainingFolders(items);
        }
        finished->deleteLater();
    });
}

} // namespace platform::appkit

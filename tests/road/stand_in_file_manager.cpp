/*
 * Publishes an object on the session bus and records the URI lists that callers pass.
 */
#include "stand_in_file_manager.h"

#include <QDBusConnection>

namespace road_test {

bool StandInFileManager::serve() {
    auto bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so a caller that finds the name also
    // finds the object.
    return bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

void StandInFileManager::ShowItems(const QStringList& uris, const QString&) {
    shownItems_.push_back(uris);
}

void StandInFileManager::ShowFolders(const QStringList& uris, const QString&) {
    shownFolders_.push_back(uris);
}

void StandInFileManager::ShowItemProperties(const QStringList&, const QString&) {}

} // namespace road_test

#pragma once

#include <QObject>
#include <QStringList>
#include <vector>

namespace road_test {

// The desktop's file manager as the application reaches it over the session bus
// (org.freedesktop.FileManager1): it remembers what it was asked to show instead of showing it.
class StandInFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Takes the file manager's name on the session bus; false when it cannot.
    bool serve();
    // The items of every ShowItems call so far, as file URIs.
    const std::vector<QStringList>& shownItems() const { return shownItems_; }

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);
    void ShowFolders(const QStringList& uris, const QString& startupId);
    void ShowItemProperties(const QStringList& uris, const QString& startupId);

private:
    std::vector<QStringList> shownItems_;
    std::vector<QStringList> shownFolders_;
};

} // namespace road_test

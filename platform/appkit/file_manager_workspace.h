#pragma once

#include "platform/appkit/workspace.h"

#include <QDBusConnection>

namespace platform::appkit {

// The application's workspace: shows items through the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems), the way file managers of every desktop offer it.
class FileManagerWorkspace final : public DesktopWorkspace {
public:
    static constexpr const char* service = "org.freedesktop.FileManager1";
    static constexpr const char* path = "/org/freedesktop/FileManager1";
    static constexpr const char* interface = "org.freedesktop.FileManager1";

    // The session bus, unless a test gives another connection.
    explicit FileManagerWorkspace(QDBusConnection bus = QDBusConnection::sessionBus());

    // Asks the file manager and returns at once; when no file manager answers (none owns the name and the
    // bus can start none, or there is no session bus), the folders holding the items are opened instead.
    // Call it on a thread with an event loop, the main thread.
    void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& items) override;

    // "file://" and the path with every byte percent-encoded but letters, digits, "-._~" and "/".
    static std::string fileUri(const std::filesystem::path& item);

private:
    QDBusConnection bus_;
};

} // namespace platform::appkit

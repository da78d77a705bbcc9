// The desktop session every desktop test runs in is sealed off from what this machine has installed:
// were it not, an installed file manager, browser or keyring would answer in place of the tests' own
// stand-ins, and a test would pass or fail by what happens to be installed.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The desktop's default handler of a MIME type or URL scheme, as xdg-open would find it.
QString defaultHandler(const QString& type) {
    QProcess query;
    query.start("xdg-mime", {"query", "default", type});
    EXPECT_TRUE(query.waitForFinished(-1));
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

TEST(DesktopSession, TheSessionBusCanStartNoServiceOfTheMachine) {
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    auto activatable = bus.interface()->activatableServiceNames().value();
    activatable.removeAll("org.freedesktop.DBus");
    EXPECT_EQ(activatable, QStringList{}) << "only a test's own services may be started";
}

TEST(DesktopSession, NoInstalledApplicationHandlesFoldersOrWebAddresses) {
    for (const char* type :
         {"inode/directory", "x-scheme-handler/http", "x-scheme-handler/https", "text/plain"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(defaultHandler(type), "");
    }
}

TEST(DesktopSession, HomeAndUserFoldersAreTheSessionsOwn) {
    fs::path home = variable("HOME");
    ASSERT_FALSE(home.empty());
    EXPECT_NE(home, fs::path(::getpwuid(::getuid())->pw_dir)) << "not the user's home and configuration";
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        SCOPED_TRACE(name);
        fs::path folder = variable(name);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.parent_path(), home.parent_path()) << "in the session's folder";
    }
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        // Unset, it would mean the machine's folders.
        ASSERT_FALSE(variable(name).empty()) << name;
        for (const auto& folder : QString::fromStdString(variable(name)).split(':')) {
            SCOPED_TRACE(name + (" " + folder.toStdString()));
            EXPECT_FALSE(folder.startsWith("/usr/") || folder.startsWith("/etc/"));
            EXPECT_FALSE(fs::exists(folder.toStdString() + "/applications")) << "no installed applications";
            EXPECT_FALSE(fs::exists(folder.toStdString() + "/autostart")) << "no autostart entries";
        }
    }
}

} // namespace

#include "platform/appkit/file_manager_workspace.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/hung_test_bound.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::appkit::FileManagerWorkspace;
using platform::appkit::WorkspaceError;
using Calls = std::vector<FakePrograms::Call>;

// A file manager on the test's private session bus, on a connection of its own.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    static constexpr const char* connectionName = "fake-file-manager";

    FakeFileManager() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
        EXPECT_TRUE(bus_.isConnected()) << "the test runs with a session bus of its own";
        bus_.registerObject(FileManagerWorkspace::path, this, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(bus_.registerService(FileManagerWorkspace::service));
    }
    ~FakeFileManager() override { QDBusConnection::disconnectFromBus(connectionName); }

    void quit() { bus_.unregisterService(FileManagerWorkspace::service); }

    QList<QStringList> shown;
    QStringList startupIds;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown.append(uris);
        startupIds.append(startupId);
    }

private:
    QDBusConnection bus_;
};

void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(Workspace, FileUrisEncodeEveryByteOfThePathButItsPlainCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a b/\xC3\xBC.txt", "file:///home/a%20b/%C3%BC.txt"},
        {"/x/100%/#?&", "file:///x/100%25/%23%3F%26"},
        {"/x/a-b_c.d~e", "file:///x/a-b_c.d~e"},
    };
    for (const auto& [path, uri] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileManagerWorkspace::fileUri(path), uri);
    }
}

TEST(Workspace, TheFileManagerShowsTheItemsWhileItOwnsItsName) {
    FakePrograms programs;
    programs.add("xdg-open");
    FakeFileManager manager;
    FileManagerWorkspace workspace;

    workspace.activateFileViewerSelectingURLs({"/drive/Ormvale \xE2\x80\x93 Demo/a b.txt", "/drive/x/y"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.shown.size() == 1; }, hungTestBoundMs));
    EXPECT_EQ(manager.shown[0],
              (QStringList{"file:///drive/Ormvale%20%E2%80%93%20Demo/a%20b.txt", "file:///drive/x/y"}));
    EXPECT_EQ(manager.startupIds, QStringList{""});

    // Once no file manager owns the name, the folder opens instead; the first call never did.
    manager.quit();
    workspace.activateFileViewerSelectingURLs({"/drive/later/item.txt"});
    EXPECT_EQ(programs.waitForCalls("xdg-open", 1, processEvents), (Calls{{"/drive/later"}}));
    EXPECT_EQ(manager.shown.size(), 1);
    EXPECT_THROW(workspace.activateFileViewerSelectingURLs({"relative/item"}), WorkspaceError);
}

TEST(Workspace, WithoutASessionBusShowingItemsOpensTheirFolders) {
    FakePrograms programs;
    programs.add("xdg-open");
    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/ormvale-bus"), "no-bus");
    ASSERT_FALSE(noBus.isConnected());
    FileManagerWorkspace workspace(noBus);
    workspace.activateFileViewerSelectingURLs({"/drive/a/item.txt"});
    EXPECT_EQ(programs.waitForCalls("xdg-open", 1, processEvents), (Calls{{"/drive/a"}}));
    QDBusConnection::disconnectFromBus("no-bus");
}

} // namespace

#include "file_manager_workspace_test.moc"

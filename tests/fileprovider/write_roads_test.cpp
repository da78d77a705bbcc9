#include "extension_fixture.h"
#include "fileprovider/custom_actions.h"
#include "platform/appkit/pasteboard.h"

#include <algorithm>

namespace extension_test {
namespace {

using drivekit::ActivityEntry;
using platform::fileprovider::Host;
using platform::fileprovider::Manager;
using platform::fileprovider::Replica;

// The writes as a file manager makes them: through the host's replica, against the fake server.
class ExtensionWrites : public ExtensionFixture {
protected:
    void TearDown() override { host.reset(); }

    Replica& serve() {
        Host::Configuration configuration;
        configuration.mountRoot = environment.folder() / "home" / "Ormvale";
        configuration.callTimeout = bound;
        // A released new file waits for drain(), so an editor's rename always comes first.
        configuration.settleDelay = std::chrono::minutes(1);
        configuration.extensionFactory = [bundle = bundle()](const Domain& served) {
            return std::make_shared<FileProviderExtension>(served, bundle);
        };
        host = std::make_unique<Host>(std::move(configuration));
        Manager::addDomain(domain);
        return *host->replica(domain.identifier);
    }

    static bool shows(Replica& replica, const std::string& folder, const std::string& name) {
        auto listed = replica.list(folder);
        return std::any_of(listed.begin(), listed.end(),
                           [&](const auto& entry) { return entry.filename == name; });
    }

    std::unique_ptr<Host> host;
};

TEST_F(ExtensionWrites, ANewFileInAFolderReachesTheServer) {
    auto docs = drive.addFolder("root", "Docs");
    auto& replica = serve();
    replica.list("/Docs");
    replica.createFile("/Docs/new.txt");
    replica.write("/Docs/new.txt", 0, "hello");
    replica.flush("/Docs/new.txt");

    auto stored = drive.findPath({"Docs", "new.txt"});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->parent, docs);
    EXPECT_EQ(drive.readContent(stored->key), "hello");
    ASSERT_TRUE(eventually([&] { return !entries().empty(); }));
    EXPECT_EQ(entries()[0].kind, ActivityEntry::Kind::uploaded);
    EXPECT_EQ(entries()[0].key, stored->key);
    EXPECT_TRUE(eventually([&] { return health().lastOkAt.has_value() && !health().problem; }));
}

TEST_F(ExtensionWrites, APackageMadeLocallyStaysLocal) {
    auto& replica = serve();
    replica.list("/");
    replica.createFolder("/Notes.rtfd");
    EXPECT_FALSE(drive.findPath({"Notes.rtfd"}));
    EXPECT_TRUE(server.requests("POST", "/api/sync/items/root/folders").empty());
    ASSERT_TRUE(eventually([&] { return !entries().empty(); }));
    EXPECT_EQ(entries()[0].kind, ActivityEntry::Kind::refused);
    EXPECT_EQ(entries()[0].code, "drive_not_syncable");
}

TEST_F(ExtensionWrites, AnItemTheServerKeepsComesBackAfterItsDeletion) {
    auto kept = drive.addFile("root", "evidence.txt", "y");
    drive.refuseDeletion(kept, 403, "file_is_evidence", "This file is evidence.");
    auto& replica = serve();
    ASSERT_TRUE(shows(replica, "/", "evidence.txt"));

    replica.remove("/evidence.txt");
    EXPECT_TRUE(drive.find(kept));
    EXPECT_TRUE(eventually([&] { return shows(replica, "/", "evidence.txt"); }));
    auto recent = entries();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::refused);
    EXPECT_EQ(recent[0].code, "file_is_evidence");
    EXPECT_EQ(recent[0].key, kept);
}

TEST_F(ExtensionWrites, AnEditorsSafeSaveIsANewVersionOfTheOriginal) {
    auto docs = drive.addFolder("root", "Docs");
    auto original = drive.addFile(docs, "report.txt", "first draft");
    auto& replica = serve();
    auto folder = replica.resolve("/Docs");
    auto saved = replica.create(folder, "report.txt.sb-1234");
    std::string text = "second draft";
    saved.handle->write(0, std::span<const char>(text.data(), text.size()));
    saved.handle.reset();
    replica.rename(folder, "report.txt.sb-1234", folder, "report.txt");
    replica.drain();

    auto stored = drive.findPath({"Docs", "report.txt"});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->key, original);
    EXPECT_EQ(stored->version, 2);
    EXPECT_EQ(drive.readContent(original), "second draft");
    EXPECT_EQ(drive.list(docs).size(), 1u);
    EXPECT_EQ(replica.stat("/Docs/report.txt").identifier.rawValue, original);
}

TEST_F(ExtensionWrites, CopyLinkPutsTheWebAddressOnThePasteboard) {
    auto pasteboard = std::make_shared<platform::appkit::RecordingPasteboard>();
    platform::appkit::Pasteboard::replaceGeneral(pasteboard);
    auto file = drive.addFile("root", "a.txt", "x");
    auto& replica = serve();
    replica.list("/");
    replica.performAction(extension::CustomActions::copyLink(), {"/a.txt"});
    EXPECT_EQ(pasteboard->string(), server.baseUrl() + "/drive/" + file);
    platform::appkit::Pasteboard::replaceGeneral(nullptr);
}

} // namespace
} // namespace extension_test

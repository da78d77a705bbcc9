// The sync client against the fake server's drive, with nothing scripted: what the client sends is what
// a server acts on.
#include "drivekit/drive_api_error.h"
#include "platform/foundation/files.h"
#include "sync_api_fixture.h"
#include "testserver/chunked_uploads.h"
#include "testserver/fake_drive.h"

#include <algorithm>

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace sync_api_drive_test {

using namespace drivekit;
using namespace drivekit::testing;
namespace files = platform::foundation::files;
using testserver::FakeDrive;

namespace {

// Each test gets its own server and temporary folder. Tests act through api and check the outcome
// in drive, or change drive directly and read it back through api.
class SyncAPIDrive : public SyncAPIFixture {
protected:
    // The server belongs to the base class, which is built before this part and destroyed after
    // it, so the reference holds for the fixture's whole life.
    FakeDrive& drive = server.drive();
    std::filesystem::path folder = files::makeTemporaryDirectory("drive-test");
    ~SyncAPIDrive() override { std::filesystem::remove_all(folder); }

    // A name used twice means the same path, so uploads whose contents must stay apart take
    // different names.
    std::filesystem::path localFile(const std::string& name, const std::string& contents) {
        auto path = folder / name;
        files::atomicWrite(path, contents);
        return path;
    }
};

// Sorted, so that a comparison doesn't depend on the order in which the drive lists its entries.
std::vector<std::string> names(const std::vector<DriveEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(SyncAPIDrive, WritesReachTheDriveAndReadBack) {
    auto docs = api.createFolder("root", "Docs", "once-folder");
    EXPECT_TRUE(docs.isCollection);
    // The same once-key again must answer with the folder already made. A second Docs would also
    // show up in the listing of the root further down.
    EXPECT_EQ(api.createFolder("root", "Docs", "once-folder").key, docs.key);

    auto report = api.createFile(docs.key, "Report #1?.txt", localFile("r", "first"), "once-file");
    EXPECT_EQ(report.size, 5);
    // Asserted, not just expected, because the etag is dereferenced in the calls below.
    ASSERT_TRUE(report.etag);
    EXPECT_EQ(drive.readContent(report.key), "first");

    auto replaced = api.replace(report.key, localFile("r2", "second version"), *report.etag);
    EXPECT_NE(replaced.etag, report.etag);
    // A replacement without a version counts as 0 here, so it can't pass as newer than an original
    // at 0 or above.
    EXPECT_GT(replaced.version.value_or(0), report.version.value_or(0));
    try {
        // report still holds the etag from the creation, since replace returns a new entry and
        // leaves this one alone. The drive's file has moved on, so the write must be refused.
        api.replace(report.key, localFile("r3", "stale"), *report.etag);
        FAIL() << "a stale etag was accepted";
    } catch (const DriveAPIError& error) {
        EXPECT_TRUE(error.isVersionConflict());
        EXPECT_EQ(error.status, 409);
    }
    // The refused write must not have touched the contents.
    EXPECT_EQ(drive.readContent(report.key), "second version");

    auto archive = api.createFolder("root", "Archive", std::nullopt);
    // One call both renames and moves. The new parent is then read back with a request of its own.
    auto moved = api.update(report.key, "Report.txt", archive.key);
    EXPECT_EQ(moved.name, "Report.txt");
    auto placed = api.itemWithParent(report.key);
    EXPECT_EQ(placed.parent, archive.key);

    auto target = folder / "download.txt";
    api.download(report.key, target);
    EXPECT_EQ(files::readFile(target), "second version");

    // The listing holds direct children only: the report now lies in Archive and must not appear.
    EXPECT_EQ(names(api.children("root").children), (std::vector<std::string>{"Archive", "Docs"}));
    api.remove(report.key);
    // Removing what is already gone must succeed quietly; an exception here would fail the test.
    api.remove(report.key);
    EXPECT_FALSE(drive.find(report.key));
    EXPECT_THROW(api.item(report.key), DriveAPIError);
}

TEST_F(SyncAPIDrive, ChangeFeedNamesTheChangedCollections) {
    // The cursor is taken before the drive changes, so that the changes fall after it.
    auto state = api.state();
    auto a = drive.addFolder("root", "A");
    drive.addFile(a, "x.txt", "x");
    auto page = api.changes(state.cursor);
    EXPECT_FALSE(page.resyncRequired);
    // The root gained a folder too, so the test looks for A instead of fixing the whole list.
    EXPECT_NE(std::find(page.changed.begin(), page.changed.end(), a), page.changed.end());
    // This cursor stands after both changes, so nothing is left to report.
    EXPECT_TRUE(api.changes(page.cursor).changed.empty());
    drive.expireCursors();
    // An expired cursor is answered with a flag, not an exception; the caller learns from it that
    // it must list again.
    EXPECT_TRUE(api.changes(page.cursor).resyncRequired);
}

TEST_F(SyncAPIDrive, ListingsSpanPages) {
    auto wide = drive.addFolder("root", "Wide");
    // The client asks for 1000 entries a page, so 2345 files make pages of 1000, 1000 and 345,
    // hence the three requests below.
    for (int i = 0; i < 2345; ++i) {
        drive.addFile(wide, "f" + std::to_string(i), "");
    }
    auto listing = api.children(wide);
    EXPECT_EQ(listing.node.key, wide);
    EXPECT_EQ(listing.children.size(), 2345u);
    EXPECT_EQ(server.requests("GET", "/api/sync/children").size(), 3u);
}

TEST_F(SyncAPIDrive, ChunkedUploadJoinsThePartsInOrder) {
    auto settings = drive.settings();
    // 4500 bytes in parts of 1000 make five parts, the last of 500 bytes.
    settings.partBytes = 1000;
    drive.configure(settings);
    std::string contents;
    for (int i = 0; i < 4500; ++i) {
        // The letters repeat every 26 bytes, which doesn't divide 1000, so the five parts start at
        // different letters and a swapped pair would show.
        contents += char('A' + i % 26);
    }
    auto entry =
        api.uploadLarge(localFile("big", contents), 4500, "big.bin", "root", std::nullopt, std::nullopt);
    EXPECT_EQ(drive.readContent(entry.key), contents);

    auto replacement = contents;
    std::reverse(replacement.begin(), replacement.end());
    // A new file is placed by its parent; a replacement gives no parent but the file's key and the
    // etag it expects to replace.
    auto again =
        api.uploadLarge(localFile("big2", replacement), 4500, "big.bin", std::nullopt, entry.key, entry.etag);
    EXPECT_EQ(again.key, entry.key);
    EXPECT_EQ(drive.readContent(entry.key), replacement);
    // Five parts, yet one POST to the last session's parts address. A request for each part would
    // make the count 5.
    EXPECT_EQ(server.requests("POST", "/api/sync/uploads/" + server.uploads().sessions().back().id + "/parts")
                  .size(),
              1u);
}

} // namespace sync_api_drive_test

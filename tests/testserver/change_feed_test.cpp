/*
 * Tests the change feed that a client polls with a cursor: an answer names the collections whose
 * children changed since then, not the changed items, and gives the cursor for the next request.
 * Changes are made through the API or directly on the fake drive, then read back over the API. The
 * tests cover which collection each kind of change names, how long lists are split into pages, and
 * when a cursor is answered with a demand to resync.
 */
#include "drive_fixture.h"

#include <set>

namespace testserver_tests {
namespace {

using nlohmann::json;

struct ChangeFeedCase {
    const char* name;
    std::function<void(FakeDrive&)> change;
    // The order counts, because the names are turned into keys and compared with the answer as a
    // JSON array.
    std::vector<std::string> changed; // folder names, "root" for the root
};

TEST_F(FakeDrive, ChangesNameTheCollectionsWhoseChildrenChanged) {
    std::map<std::string, std::string> keys = {{"root", "root"}};
    keys["A"] = drive.addFolder("root", "A");
    keys["B"] = drive.addFolder("root", "B");
    const std::string file = drive.addFile(keys["A"], "f.txt", "1");
    // The cases run in order on one drive and build on each other. After "moved" the file lies in
    // B, so the touch and the flag that follow are expected under B. Renaming or deleting folder A
    // names the root, which holds it, and a refused deletion names nothing.
    const ChangeFeedCase cases[] = {
        {"folder created",
         [&](FakeDrive& t) {
             t.sendJson("POST", "sync/items/" + keys["A"] + "/folders", {{"name", "N"}});
         },
         {"A"}},
        {"file uploaded",
         [&](FakeDrive& t) { t.api("PUT", "sync/items/" + keys["B"] + "/new?name=u", {}, "u"); },
         {"B"}},
        {"content replaced",
         [&](FakeDrive& t) { t.api("PUT", "sync/items/" + file + "/content", {"If-Match: *"}, "2"); },
         {"A"}},
        {"renamed",
         [&](FakeDrive& t) {
             t.sendJson("PATCH", "sync/items/" + file, {{"name", "g.txt"}});
         },
         {"A"}},
        {"moved",
         [&](FakeDrive& t) {
             t.sendJson("PATCH", "sync/items/" + file, {{"parent", keys["B"]}});
         },
         {"A", "B"}},
        {"touched on the server", [&](FakeDrive& t) { t.drive.touch(file, "3"); }, {"B"}},
        {"flag set", [&](FakeDrive& t) { t.drive.setReadOnly(file, true); }, {"B"}},
        {"folder renamed",
         [&](FakeDrive& t) {
             t.sendJson("PATCH", "sync/items/" + keys["A"], {{"name", "A2"}});
         },
         {"root"}},
        {"deleted", [&](FakeDrive& t) { t.api("DELETE", "sync/items/" + keys["A"]); }, {"root"}},
        {"refused deletion",
         [&](FakeDrive& t) {
             t.drive.refuseDeletion(keys["B"], 423, "file_is_evidence", "kept");
             t.api("DELETE", "sync/items/" + keys["B"]);
         },
         {}},
    };
    // Taken after the setup, so creating the folders and the file doesn't show up in the first
    // case.
    std::string cursor = get("sync/state").data().at("cursor");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        ApiAnswer answer = get("sync/changes?cursor=" + cursor);
        ASSERT_EQ(answer.status, 200);
        std::vector<std::string> expected;
        for (const auto& name : c.changed) {
            expected.push_back(keys.at(name));
        }
        EXPECT_EQ(answer.data().at("changed"), json(expected));
        EXPECT_EQ(answer.data().at("more"), false);
        EXPECT_EQ(answer.data().at("resync_required"), false);
        // Moves on past this case's changes; otherwise the next case would see them again.
        cursor = answer.data().at("cursor");
    }
}

TEST_F(FakeDrive, ChangePagesHoldAtMostThePageSizeAndNameEachCollectionOnce) {
    testserver::DriveSettings settings;
    settings.changesPageSize = 2;
    drive.configure(settings);
    std::string cursor = drive.cursor();
    std::vector<std::string> folders;
    for (const char* name : {"A", "B", "C"}) {
        folders.push_back(drive.addFolder("root", name));
    }
    for (const auto& folder : folders) {
        drive.addFile(folder, "one", "1");
        drive.addFile(folder, "two", "2");
    }
    // Changes the first folder once more after the others, so that it has to appear a second time
    // on a later page.
    drive.addFile(folders[0], "three", "3");

    std::vector<json> pages;
    for (bool more = true; more;) {
        ApiAnswer answer = get("sync/changes?cursor=" + cursor);
        ASSERT_EQ(answer.status, 200);
        pages.push_back(answer.data().at("changed"));
        more = answer.data().at("more");
        cursor = answer.data().at("cursor");
        // Ends the test if the server never stops reporting more.
        ASSERT_LT(pages.size(), 10u);
    }

    // The root changed three times and each folder at least twice, yet a page names each once.
    // With two names a page that gives root and A, then B and C, then A alone for its late third
    // file.
    EXPECT_EQ(pages, (std::vector<json>{json({"root", folders[0]}), json({folders[1], folders[2]}),
                                        json({folders[0]})}));
    EXPECT_EQ(cursor, drive.cursor());
    EXPECT_EQ(get("sync/changes?cursor=" + cursor).data().at("changed"), json::array());
}

TEST_F(FakeDrive, CursorsThatCannotBeFollowedAskForAResync) {
    const std::string issued = drive.cursor();
    // Puts one change after the issued cursor, so following it gives a list that isn't empty,
    // unlike the resync answers.
    drive.addFolder("root", "later");
    const std::string current = drive.cursor();
    struct Case {
        std::string query;
        bool resync;
    };
    const Case cases[] = {
        {"cursor=" + issued, false}, {"cursor=", true},       {"", true},
        {"cursor=garbage", true},    {"cursor=c1-999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ApiAnswer answer = get("sync/changes?" + c.query);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.data().at("resync_required"), c.resync);
        // Even a cursor that can't be followed is answered with the current one, from which a
        // client can go on after its resync.
        EXPECT_EQ(answer.data().at("cursor"), current);
        EXPECT_EQ(answer.data().at("changed").empty(), c.resync);
    }

    // Nothing on the drive changes here, yet the newest cursor stops working too and a different
    // one takes its place.
    drive.expireCursors();
    ApiAnswer expired = get("sync/changes?cursor=" + current);
    std::string fresh = expired.data().at("cursor");
    EXPECT_EQ(expired.data().at("resync_required"), true);
    EXPECT_NE(fresh, current);
    EXPECT_EQ(get("sync/state").data().at("cursor"), fresh);
    EXPECT_EQ(get("sync/changes?cursor=" + fresh).data().at("resync_required"), false);
}

} // namespace
} // namespace testserver_tests

/*
 * Exercises the index of a drive: records that name each key's parent, the stored child lists of
 * collections, a change cursor, dirty keys and pins, saved together as one JSON file. The tests
 * drive one index object, then look at it from three sides: through its own readers, through the
 * raw JSON, and through a second object opened on the same path, which shows what a restart would
 * load. A folder watch counts the saves, because how often the file is replaced is part of the
 * tested behaviour. Damaged files, failed saves, very deep trees and parallel callers are covered
 * too.
 */
#include "drivekit/collection_index.h"
#include "drivekit/json.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unique_fd.h"
#include "temporary_folder.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

using drivekit::DriveEntry;
using platform::foundation::Instant;
using Keys = std::vector<std::string>;
using KeySet = std::set<std::string>;
using Listings = std::map<std::string, std::vector<DriveEntry>>;
namespace files = platform::foundation::files;

namespace {

// An empty name stands for the default, key plus ".txt", so a test that needs a truly empty name
// has to set it on the returned entry.
DriveEntry file(const std::string& key, const std::string& name = "") {
    DriveEntry entry;
    entry.key = key;
    entry.kind = "file";
    entry.name = name.empty() ? key + ".txt" : name;
    entry.size = 42;
    return entry;
}

DriveEntry folder(const std::string& key) {
    DriveEntry entry;
    entry.key = key;
    entry.kind = "folder";
    entry.name = key;
    entry.isCollection = true;
    entry.canContain = true;
    return entry;
}

// Counts the atomic replacements of one file: each save renames a finished temporary file onto it.
class WriteCounter {
public:
    // The watch sits on the parent folder, since a watch on the file itself would stay with the
    // old inode once a rename replaces it. The file need not exist yet, but its folder must.
    // Renames made before construction are not counted.
    explicit WriteCounter(const std::filesystem::path& file)
        : name_(file.filename()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), file.parent_path().c_str(), IN_MOVED_TO), 0);
    }

    // Answers the replacements since the previous call and empties the queue. The descriptor is
    // non-blocking, so once no event is left read returns -1 and the loop ends instead of waiting.
    int take() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // The watch reports each file moved into the folder, so events for other names
                // have to be dropped here.
                if (event->len > 0 && name_ == event->name) {
                    ++count;
                }
                // Events have variable length: a fixed header followed by len bytes of padded
                // name. Stepping by the header size alone would land inside the name.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    std::string name_;
    platform::foundation::UniqueFd fd_;
};

// The fixture has the same name as the class under test because TEST_F uses the fixture's name as
// the suite name. The tested class therefore has to be written with its namespace in here;
// unqualified, the name means the fixture.
class CollectionIndex : public ::testing::Test {
protected:
    std::filesystem::path indexFile() const { return folder_.path() / "index-acme.example.json"; }
    // Each call builds a new index from what is on disk at that moment. Indexes opened earlier
    // keep their own state, so a test can compare memory with file.
    std::unique_ptr<drivekit::CollectionIndex> open() const {
        return std::make_unique<drivekit::CollectionIndex>(indexFile());
    }
    void writeIndexFile(std::string_view bytes) const { files::atomicWrite(indexFile(), bytes); }
    nlohmann::json fileJson() const { return nlohmann::json::parse(files::readFile(indexFile())); }
    // The listing of a collection in its stored order, as the file holds it.
    Keys storedListing(const std::string& collection) const {
        // A collection without a stored list yields a JSON null here, and get then throws, so a
        // missing list fails the test rather than passing as an empty one.
        return fileJson()["listed"][collection].get<Keys>();
    }

    // GoogleTest builds a new fixture for each test, so no test sees another's index file.
    TemporaryFolder folder_;
};

// `removed` with no children answers every key in the collection's list, sorted.
Keys listingOf(const drivekit::CollectionIndex& index, const std::string& collection) {
    return index.removed(collection, {});
}

// An absent record gives nullopt, so comparing the result with an expected parent fails the
// expectation without dereferencing an empty optional.
std::optional<std::string> parentOf(const drivekit::CollectionIndex& index, const std::string& key) {
    auto record = index.record(key);
    return record ? std::optional(record->parent) : std::nullopt;
}

} // namespace

// A record has one parent, the collection that listed the key last, while the child lists are kept
// per collection. A key can therefore stand in two lists for a while.
TEST_F(CollectionIndex, ListingMovesRecordsFromOtherCollections) {
    auto index = open();
    EXPECT_EQ(index->listed("A", {file("f1"), file("f2")}), Keys{});
    EXPECT_EQ(index->listed("B", {file("f1", "moved.txt")}), Keys{});
    EXPECT_EQ(parentOf(*index, "f1"), "B");
    EXPECT_EQ(index->record("f1")->entry.name, "moved.txt");
    // B has taken over the record of f1, but A's list still holds the key until A itself is listed
    // again.
    EXPECT_EQ(listingOf(*index, "A"), (Keys{"f1", "f2"}));

    // f1 is reported as gone from A, yet its record survives because it names B as parent by now.
    EXPECT_EQ(index->listed("A", {file("f2")}), Keys{"f1"});
    EXPECT_EQ(parentOf(*index, "f1"), "B");
    EXPECT_EQ(listingOf(*index, "A"), Keys{"f2"});
    EXPECT_EQ(listingOf(*index, "B"), Keys{"f1"});
}

TEST_F(CollectionIndex, VanishedCollectionTakesItsSubtree) {
    auto index = open();
    index->listed("root", {folder("A"), file("x"), folder("C")});
    index->listed("A", {folder("B"), file("y")});
    index->listed("B", {file("z"), file("m")});
    index->listed("C", {file("m"), file("n")});
    // Both B and C list "m"; C was listed later, so the record names C.
    EXPECT_EQ(parentOf(*index, "m"), "C");

    // The answer names just the direct child that vanished. The keys below A are dropped with it
    // but not reported.
    EXPECT_EQ(index->listed("root", {file("x"), folder("C")}), Keys{"A"});
    for (const char* gone : {"A", "B", "y", "z", "m"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(index->record(gone));
    }
    // "m" was reached through B's list, so it goes even though its record names C.
    EXPECT_EQ(listingOf(*index, "C"), Keys{"n"});
    // The collections come back sorted, with A and B gone along with their lists.
    EXPECT_EQ(index->listedCollections(), (Keys{"C", "root"}));
    EXPECT_EQ(listingOf(*index, "root"), (Keys{"C", "x"}));
    EXPECT_EQ(parentOf(*index, "n"), "C");
}

// Each case asks removed first and then runs listed on a second index with the same input, so both
// must give the same answer from the same starting file.
TEST_F(CollectionIndex, RemovedAnswersAsListedWouldAndChangesNothing) {
    {
        auto setup = open();
        // After these two calls the record of "b" names B, but A's list still has the key. That is
        // why "all vanish" expects three keys and not two.
        setup->listed("A", {file("a"), file("b"), file("c")});
        setup->listed("B", {file("b")});
    }
    struct Case {
        const char* title;
        std::string collection;
        std::vector<DriveEntry> children;
        Keys expected;
    } cases[] = {
        {"some vanish", "A", {file("b"), file("d")}, {"a", "c"}},
        {"none vanish", "A", {file("a"), file("b"), file("c")}, {}},
        {"all vanish", "A", {}, {"a", "b", "c"}},
        {"never listed", "Z", {file("a")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Kept for two purposes: to prove that asking left the bytes alone, and to restore the
        // file at the end of the round, since listed changes it.
        auto before = files::readFile(indexFile());
        WriteCounter writes(indexFile());
        auto asking = open();
        EXPECT_EQ(asking->removed(c.collection, c.children), c.expected);
        EXPECT_EQ(writes.take(), 0);
        EXPECT_EQ(files::readFile(indexFile()), before);
        // Z has no earlier list to compare with, so nothing can be missing from it, and asking
        // about it must not make it a listed collection.
        EXPECT_EQ(asking->isListed(c.collection), c.collection != "Z");

        auto listing = open();
        EXPECT_EQ(listing->listed(c.collection, c.children), c.expected);
        writeIndexFile(before);
    }
}

// A repeated child keeps the position of its first appearance and the data of its last: f1, f2, f1
// is stored as f1, f2 with the name second.txt.
TEST_F(CollectionIndex, DuplicateChildrenMakeOneKey) {
    auto index = open();
    index->listed("A", {file("f1", "first.txt"), file("f2"), file("f1", "second.txt")});
    EXPECT_EQ(storedListing("A"), (Keys{"f1", "f2"}));
    EXPECT_EQ(index->record("f1")->entry.name, "second.txt");
}

TEST_F(CollectionIndex, RememberFollowsMovesBetweenListedCollections) {
    auto index = open();
    index->listed("A", {file("f1"), file("f2")});
    index->listed("B", {file("g1"), file("g3")});

    // Remembering a key under another listed collection takes it out of the old list and appends
    // it to the new one, so f1 lands behind g3.
    index->remember(file("f1", "renamed.txt"), "B");
    EXPECT_EQ(storedListing("A"), Keys{"f2"});
    EXPECT_EQ(storedListing("B"), (Keys{"g1", "g3", "f1"}));
    EXPECT_EQ(index->record("f1")->entry.name, "renamed.txt");
    EXPECT_EQ(parentOf(*index, "f1"), "B");

    // The key already stands in B's list, so its data may change but its place must not, and no
    // second copy may appear.
    index->remember(file("f1", "again.txt"), "B");
    EXPECT_EQ(storedListing("B"), (Keys{"g1", "g3", "f1"}));

    // A parent that was never listed gets the record but no list. Creating one with this single
    // child would make the collection look fully known.
    index->remember(file("f2"), "unlisted");
    EXPECT_EQ(parentOf(*index, "f2"), "unlisted");
    EXPECT_FALSE(index->isListed("unlisted"));
    // An empty list differs from no list: A has lost its last child but still counts as listed.
    EXPECT_EQ(storedListing("A"), Keys{});
    EXPECT_TRUE(index->isListed("A"));

    index->remember(file("new"), "A");
    EXPECT_EQ(storedListing("A"), Keys{"new"});
}

// commit takes new listings, the dirty keys that are done and a cursor, and saves them together,
// so no reader of the file can find the new cursor without the listings that belong to it.
TEST_F(CollectionIndex, CommitAppliesEverythingInOneWrite) {
    auto index = open();
    index->listed("A", {file("old")});
    for (const char* key : {"a", "b", "c"}) {
        index->markDirty(key);
    }
    index->setCursor("c1");

    WriteCounter writes(indexFile());
    // "b" leaves the dirty keys, while "x" was never dirty and is ignored. "old" loses its record
    // because A's new listing lacks it.
    index->commit(Listings{{"B", {file("b1")}}, {"A", {file("a1")}}}, {"b", "x"}, "c2");
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(index->dirty(), (Keys{"a", "c"}));
    EXPECT_EQ(index->cursor(), "c2");
    EXPECT_EQ(index->listedCollections(), (Keys{"A", "B"}));
    EXPECT_FALSE(index->record("old"));
    EXPECT_EQ(parentOf(*index, "b1"), "B");

    // A commit with nothing in it still saves once. Its missing cursor means "leave as it is",
    // unlike setCursor, where nullopt clears the stored one.
    index->commit({}, {}, std::nullopt);
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(index->dirty(), (Keys{"a", "c"}));
    EXPECT_EQ(index->cursor(), "c2");
}

// Whether the file has a dirty member at all is preserved until something touches it. A commit
// without finished keys leaves it absent; one that names a key writes an empty array, even though
// "x" was never dirty.
TEST_F(CollectionIndex, CommitTurnsAnAbsentDirtyListIntoAnEmptyOne) {
    writeIndexFile(R"({"records":{},"listed":{}})");
    auto index = open();
    index->commit({}, {}, "c1");
    EXPECT_FALSE(fileJson().contains("dirty"));
    index->commit({}, {"x"}, std::nullopt);
    EXPECT_EQ(fileJson()["dirty"], nlohmann::json::array());
    EXPECT_EQ(fileJson()["cursor"], "c1");
}

TEST_F(CollectionIndex, WritesExactlyWhenItShould) {
    auto index = open();
    using Step = std::function<void(drivekit::CollectionIndex&)>;
    // The steps share one index and run in table order, so each relies on the state left by those
    // before it: "same cursor" writes nothing just because "first cursor" ran. Apart from the
    // readers, the steps without a write are an unchanged cursor and taking from an empty dirty
    // list. The other changing calls save even when nothing differs, as with "forget unknown" or
    // "mark dirty again".
    struct Case {
        const char* title;
        Step step;
        int writes;
    } cases[] = {
        {"first cursor", [](auto& i) { i.setCursor("c1"); }, 1},
        {"same cursor", [](auto& i) { i.setCursor("c1"); }, 0},
        {"cursor to none", [](auto& i) { i.setCursor(std::nullopt); }, 1},
        {"none again", [](auto& i) { i.setCursor(std::nullopt); }, 0},
        {"expire without cursor", [](auto& i) { i.expire(); }, 1},
        {"list", [](auto& i) { i.listed("A", {file("a")}); }, 1},
        {"remember", [](auto& i) { i.remember(file("b"), "A"); }, 1},
        {"forget unknown", [](auto& i) { i.forget("nothing"); }, 1},
        {"mark dirty", [](auto& i) { i.markDirty("A"); }, 1},
        {"mark dirty again", [](auto& i) { i.markDirty("A"); }, 1},
        {"take dirty", [](auto& i) { EXPECT_EQ(i.takeDirty(), Keys{"A"}); }, 1},
        {"take nothing", [](auto& i) { EXPECT_EQ(i.takeDirty(), Keys{}); }, 0},
        {"unpin what is not pinned", [](auto& i) { i.setPinned({"zz"}, false); }, 1},
        {"readers",
         [](auto& i) {
             i.cursor();
             i.record("a");
             i.isListed("A");
             i.listedCollections();
             i.removed("A", {});
             i.dirty();
             i.pinned();
         },
         0},
        {"commit",
         [](auto& i) {
             i.commit(Listings{{"A", {file("a")}}, {"B", {file("c")}}}, {"A"}, "c9");
         },
         1},
        {"reset", [](auto& i) { i.reset(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new counter per step starts with an empty queue, so a wrong count in one step cannot
        // spill into the next.
        WriteCounter writes(indexFile());
        c.step(*index);
        EXPECT_EQ(writes.take(), c.writes);
    }
}

// Marking a key that is already dirty does not move it: c, a, c, b stays c, a, b. Taking the keys
// answers them in that order and leaves an empty array in the file.
TEST_F(CollectionIndex, DirtyKeysKeepTheirOrderOnce) {
    auto index = open();
    for (const char* key : {"c", "a", "c", "b"}) {
        index->markDirty(key);
    }
    EXPECT_EQ(index->dirty(), (Keys{"c", "a", "b"}));
    EXPECT_EQ(open()->dirty(), (Keys{"c", "a", "b"}));
    EXPECT_EQ(index->takeDirty(), (Keys{"c", "a", "b"}));
    EXPECT_EQ(index->dirty(), Keys{});
    EXPECT_EQ(fileJson()["dirty"], nlohmann::json::array());
}

// Pins are a set, so the repeated "b" counts once and the file holds them sorted. Unpinning a key
// that was not pinned changes nothing.
TEST_F(CollectionIndex, PinnedKeysAreASortedSet) {
    auto index = open();
    index->setPinned({"b", "a", "b"}, true);
    EXPECT_EQ(index->pinned(), (KeySet{"a", "b"}));
    EXPECT_EQ(fileJson()["pinned"], nlohmann::json({"a", "b"}));
    index->setPinned({"x"}, false);
    EXPECT_EQ(index->pinned(), (KeySet{"a", "b"}));
    index->setPinned({"a"}, false);
    EXPECT_EQ(index->pinned(), KeySet{"b"});
    EXPECT_EQ(open()->pinned(), KeySet{"b"});
}

TEST_F(CollectionIndex, ResetKeepsOnlyThePins) {
    auto index = open();
    index->listed("A", {file("a")});
    index->markDirty("A");
    index->setCursor("c1");
    index->setPinned({"a"}, true);
    index->reset();
    auto reopened = open();
    // Checks the index that was reset and one loaded afterwards, so the reset must have reached
    // the file as well as memory.
    for (auto* state : {index.get(), reopened.get()}) {
        EXPECT_FALSE(state->cursor());
        EXPECT_FALSE(state->record("a"));
        EXPECT_EQ(state->listedCollections(), Keys{});
        EXPECT_EQ(state->dirty(), Keys{});
        EXPECT_EQ(state->pinned(), KeySet{"a"});
    }

    // This file has no pinned member. Reset leaves it absent instead of adding an empty one, but
    // it does write an empty dirty list, and the cursor member disappears.
    writeIndexFile(R"({"cursor":"c","records":{},"listed":{"A":[]}})");
    open()->reset();
    EXPECT_EQ(fileJson(), nlohmann::json::parse(R"({"records":{},"listed":{},"dirty":[]})"));
}

// Files may lack the dirty and pinned members, which then read as empty. A save adds neither on
// its own: setting the cursor leaves both out, and marking a key brings in dirty alone.
TEST_F(CollectionIndex, OlderFilesWithoutDirtyOrPinnedLoad) {
    writeIndexFile(R"({"cursor":"c7","records":{"a":{"parent":"A","entry":{"key":"a","kind":"file","name":"a",
        "is_collection":false}}},"listed":{"A":["a"]}})");
    auto index = open();
    EXPECT_EQ(index->cursor(), "c7");
    EXPECT_EQ(parentOf(*index, "a"), "A");
    EXPECT_EQ(index->dirty(), Keys{});
    EXPECT_EQ(index->pinned(), KeySet{});

    index->setCursor("c8");
    EXPECT_FALSE(fileJson().contains("dirty"));
    EXPECT_FALSE(fileJson().contains("pinned"));
    index->markDirty("A");
    EXPECT_EQ(fileJson()["dirty"], nlohmann::json({"A"}));
    EXPECT_FALSE(fileJson().contains("pinned"));
}

// Opening an index creates no file; the first save does. An index that began without a file writes
// dirty and pinned as empty arrays, in contrast to one loaded from a file that lacked them, and an
// absent cursor is left out rather than written as null.
TEST_F(CollectionIndex, EmptySnapshotFile) {
    auto index = open();
    EXPECT_FALSE(std::filesystem::exists(indexFile()));
    index->expire();
    EXPECT_EQ(fileJson(), nlohmann::json::parse(R"({"records":{},"listed":{},"dirty":[],"pinned":[]})"));
}

// Loading is all or nothing. One wrong member, such as the number 3 in a child list, empties the
// whole index, including the parts that were readable.
TEST_F(CollectionIndex, DamagedFileLoadsEmptyAndIsReplacedWhole) {
    const std::string entry = R"({"key":"a","kind":"file","name":"a","is_collection":false})";
    // The base for the truncated cases: cutting one character removes just the closing brace, and
    // adding "x" leaves text after a complete document. Both must be refused like plain garbage.
    const std::string valid = R"({"cursor":"c","records":{"a":{"parent":"A","entry":)" + entry +
                              R"(}},"listed":{"A":["a"]},"dirty":["A"],"pinned":["a"]})";
    const std::string cases[] = {
        "",
        "{",
        "[]",
        "null",
        "\"records\"",
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        valid + "x",
        R"({"records":{}})",
        R"({"listed":{}})",
        R"({"records":[],"listed":{}})",
        R"({"records":null,"listed":{}})",
        R"({"records":{"a":{"entry":)" + entry + R"(}},"listed":{}})",
        R"({"records":{"a":{"parent":"A"}},"listed":{}})",
        R"({"records":{"a":{"parent":"A","entry":{"key":"a","kind":"file","is_collection":false}}},"listed":{}})",
        R"({"records":{"a":{"parent":7,"entry":)" + entry + R"(}},"listed":{}})",
        R"({"records":{},"listed":{"A":["a",3]}})",
        R"({"records":{},"listed":{"A":null}})",
        R"({"records":{},"listed":{"A":"a"}})",
        R"({"cursor":5,"records":{},"listed":{}})",
        R"({"records":{},"listed":{},"dirty":[null]})",
        R"({"records":{},"listed":{},"pinned":{"a":true}})",
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        writeIndexFile(damaged);
        auto index = open();
        EXPECT_FALSE(index->cursor());
        EXPECT_FALSE(index->record("a"));
        EXPECT_EQ(index->listedCollections(), Keys{});
        EXPECT_EQ(index->dirty(), Keys{});
        EXPECT_EQ(index->pinned(), KeySet{});

        // The next save writes the new state alone. Nothing of the damaged file is merged in, so
        // the result looks like that of an index started without a file.
        index->remember(file("b"), "B");
        auto expected = nlohmann::json::parse(R"({"records":{},"listed":{},"dirty":[],"pinned":[]})");
        expected["records"]["b"] = {{"parent", "B"}, {"entry", file("b").encode()}};
        EXPECT_EQ(fileJson(), expected);
    }
}

// The table does not say which entries are valid. DriveEntry::decode settles that for each text,
// and the index must agree with it, both on acceptance and on the decoded values.
TEST_F(CollectionIndex, ReadsEntriesByTheWireRules) {
    const char* cases[] = {
        R"({"key":"k","kind":"file","name":"Report.pdf","is_collection":false,"fixed":true,"can_contain":false,
            "size":1234,"mime":"application/pdf","etag":"\"e1\"","version":3,"read_only":true,
            "created_at":"2024-05-01T10:00:00Z","modified_at":"2024-05-02T12:00:00+02:00",
            "web_url":"https://x.example/drive/k?a=1#f"})",
        R"({"key":"k","kind":"folder","name":"A","is_collection":true})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"fixed":null,"can_contain":null,
            "read_only":null,"size":null,"mime":null,"etag":null,"version":null,"created_at":null,
            "modified_at":null,"web_url":null})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":3.0,"version":-7})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":9223372036854775807})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"web_url":""})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"web_url":"not a url"})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"modified_at":"2024-05-01T10:00:00.250Z"})",
        R"({"key":"k","kind":"file","name":"Quote \" back \\ tab \t é \u00fc \ud83d\ude00","is_collection":false})",
        R"({"extra":{"nested":[1,{"deep":[null,true]}],"more":"x"},"key":"k","kind":"file","name":"a",
            "is_collection":false,"list":[[],{}],"flag":false,"n":1.5})",
        R"({"kind":"file","name":"a","is_collection":false})",
        R"({"key":"k","kind":"file","name":"a"})",
        R"({"key":"k","kind":"file","name":"a","is_collection":null})",
        R"({"key":null,"kind":"file","name":"a","is_collection":false})",
        R"({"key":"k","kind":true,"name":"a","is_collection":false})",
        R"({"key":"k","kind":"file","name":"a","is_collection":"false"})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"fixed":1})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":"12"})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":1.5})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":1e30})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"size":18446744073709551615})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"mime":5})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"etag":[]})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"version":true})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"web_url":5})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"created_at":"2024-05-01 10:00:00Z"})",
        R"({"key":"k","kind":"file","name":"a","is_collection":false,"modified_at":0})",
        R"(["k"])",
        R"("k")",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::optional<DriveEntry> expected;
        auto value = nlohmann::json::parse(text);
        // A decoding error leaves expected empty, which stands for "the index must have no such
        // record".
        try {
            expected = DriveEntry::decode(drivekit::JsonReader(value));
        } catch (const drivekit::DecodingError&) {
        }
        writeIndexFile(std::string(R"({"records":{"k":{"parent":"P","entry":)") + text +
                       R"(}},"listed":{}})");
        auto record = open()->record("k");
        EXPECT_EQ(record.has_value(), expected.has_value());
        if (record && expected) {
            EXPECT_EQ(record->entry, *expected);
        }
    }
}

TEST_F(CollectionIndex, WritesEntriesByTheWireRules) {
    // 2024-05-01 10:00:00 UTC plus a quarter of a second, so that the fraction takes part in the
    // comparison.
    auto at = Instant(std::chrono::seconds(1714557600)) + std::chrono::milliseconds(250);
    // The name mixes characters that JSON must escape (quote, backslash, newline, bell) with DEL
    // and non-ASCII letters. The negative size and the largest 64-bit version below test the
    // numbers at their edges.
    auto full = file("k1", "Quote \" back \\ newline \n bell \x07 del \x7f Übersicht ✓.pdf");
    full.fixed = true;
    full.readOnly = true;
    full.size = -1;
    full.mime = "application/pdf";
    full.etag = "\"W/e1\"";
    full.version = std::numeric_limits<std::int64_t>::max();
    full.createdAt = at;
    full.modifiedAt = at;
    full.webUrl = platform::foundation::Url::parse("https://x.example/drive/k1?view=1#top");
    auto minimal = folder("k2");
    minimal.kind = "";

    for (const auto& entry : {full, minimal}) {
        SCOPED_TRACE(entry.key);
        auto index = open();
        index->remember(entry, "P");
        auto written = fileJson()["records"][entry.key];
        // Serialising and parsing brings the expected value into the form that a value read from a
        // file has, so both sides are compared after the same trip through text.
        auto expected = drivekit::Json::parse(drivekit::Json::serialize(entry.encode()));
        EXPECT_EQ(written["entry"], expected);
        EXPECT_EQ(written["parent"], "P");
        // Compared with the decoded wire form and not with the entry itself, so anything the
        // encoding might round or leave out is the same on both sides.
        EXPECT_EQ(open()->record(entry.key)->entry, DriveEntry::decode(drivekit::JsonReader(expected)));
    }
}

TEST_F(CollectionIndex, TextThatIsNotUtf8IsNeverWrittenAndTheOldFileStays) {
    auto index = open();
    index->remember(file("a"), "P");
    auto before = files::readFile(indexFile());
    WriteCounter writes(indexFile());
    // The bytes ff fe are not valid UTF-8, so the state cannot be written as JSON. The save is
    // given up before the file is replaced, while the record stays in memory.
    index->remember(file("k", std::string("not UTF-8 \xff\xfe")), "P");
    EXPECT_EQ(writes.take(), 0);
    EXPECT_EQ(files::readFile(indexFile()), before);
    EXPECT_EQ(parentOf(*index, "k"), "P");

    // Giving "k" a valid name makes the whole state writable again, and this save carries both
    // records.
    index->remember(file("k", "mended.txt"), "P");
    auto reloaded = open();
    EXPECT_EQ(reloaded->record("k")->entry.name, "mended.txt");
    EXPECT_EQ(parentOf(*reloaded, "a"), "P");
}

TEST_F(CollectionIndex, KeysAndCursorWithSpecialCharactersSurviveTheFile) {
    // A quote, a backslash, a newline and a two-byte UTF-8 letter. The text serves as key,
    // collection, cursor, dirty key and pin at once, so each place in the file has to escape it;
    // the collection even lists itself as its child.
    const std::string odd = "a \"quoted\" \\ key\n\xc3\xa9";
    auto index = open();
    index->listed(odd, {file(odd)});
    index->setCursor(odd);
    index->markDirty(odd);
    index->setPinned({odd}, true);
    auto reloaded = open();
    EXPECT_EQ(reloaded->cursor(), odd);
    EXPECT_EQ(parentOf(*reloaded, odd), odd);
    EXPECT_EQ(listingOf(*reloaded, odd), Keys{odd});
    EXPECT_EQ(reloaded->dirty(), Keys{odd});
    EXPECT_EQ(reloaded->pinned(), KeySet{odd});
}

// Builds a chain root, c0, c1 and so on to c200000, where each collection holds the next. A
// removal that called itself once per level could exhaust the stack here, so the subtree has to be
// walked with a loop.
TEST_F(CollectionIndex, ForgettingADeepDriveNeedsNoRecursion) {
    constexpr int depth = 200000;
    Listings chain;
    chain["root"] = {folder("c0")};
    for (int level = 0; level < depth; ++level) {
        chain["c" + std::to_string(level)] = {folder("c" + std::to_string(level + 1))};
    }
    using Forget = std::function<void(drivekit::CollectionIndex&)>;
    // The two ways into subtree removal: forgetting a key directly, and listing its parent without
    // it.
    const std::pair<const char*, Forget> ways[] = {
        {"forget", [](auto& index) { index.forget("c0"); }},
        {"vanish", [](auto& index) { EXPECT_EQ(index.listed("root", {}), Keys{"c0"}); }},
    };
    for (const auto& [title, forget] : ways) {
        SCOPED_TRACE(title);
        // Without a file the test measures the walk and does not write this large state to disk.
        drivekit::CollectionIndex index(std::nullopt);
        index.commit(chain, {}, std::nullopt);
        // Proves that the far end of the chain was recorded; otherwise its absence after the
        // removal would mean nothing.
        ASSERT_EQ(parentOf(index, "c" + std::to_string(depth)), "c" + std::to_string(depth - 1));
        forget(index);
        // root stays listed, with an empty list, since only its child was removed.
        EXPECT_EQ(index.listedCollections(), Keys{"root"});
        EXPECT_FALSE(index.record("c" + std::to_string(depth)));
        EXPECT_FALSE(index.record("c0"));
    }
}

TEST_F(CollectionIndex, WithoutAFileItBehavesAlikeAndTouchesNoDisk) {
    // Runs the same calls on both kinds of index and answers what each can observe, as one tuple.
    // "y" moves from A to root, and the last listing of root then drops both A and y; "z", which
    // the commit put into A, goes with A and is not reported.
    auto scenario = [](drivekit::CollectionIndex& index) {
        index.listed("root", {folder("A"), file("x")});
        index.listed("A", {file("y")});
        index.remember(file("y", "moved"), "root");
        index.markDirty("A");
        index.setPinned({"x"}, true);
        index.commit(Listings{{"A", {file("z")}}}, {"A"}, "c1");
        auto vanished = index.listed("root", {file("x")});
        return std::tuple(vanished, index.listedCollections(), index.cursor(), index.dirty(), index.pinned(),
                          parentOf(index, "y"), parentOf(index, "z"), index.record("x")->entry);
    };
    drivekit::CollectionIndex memory(std::nullopt);
    EXPECT_FALSE(memory.file());
    auto inMemory = scenario(memory);
    // Has to be checked before the run on disk, which puts an index file into this folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    auto onDisk = scenario(*open());
    EXPECT_EQ(inMemory, onDisk);
    EXPECT_EQ(std::get<0>(inMemory), (Keys{"A", "y"}));
}

TEST_F(CollectionIndex, FailedSaveKeepsTheStateForTheNextOne) {
    // A regular file stands where the index needs its folder, so the folder cannot be created and
    // the saves below fail. The calls must still return normally and keep their changes in memory.
    auto blocker = folder_.path() / "blocked";
    files::atomicWrite(blocker, "not a folder");
    auto target = blocker / "index.json";
    drivekit::CollectionIndex index(target);
    index.listed("A", {file("a")});
    index.setCursor("c1");
    EXPECT_EQ(parentOf(index, "a"), "A");

    // With the obstacle gone, the next change saves the complete state, so the record and the
    // cursor from the failed saves reach the file together with the new dirty key.
    std::filesystem::remove(blocker);
    index.markDirty("A");
    drivekit::CollectionIndex reloaded(target);
    EXPECT_EQ(parentOf(reloaded, "a"), "A");
    EXPECT_EQ(reloaded.cursor(), "c1");
    EXPECT_EQ(reloaded.dirty(), Keys{"A"});
}

// Missing parent folders are made by the save, open to the owner alone, and so is the file.
TEST_F(CollectionIndex, CreatesPrivateFoldersAndFile) {
    auto nested = folder_.path() / "x" / "y" / "index-d.json";
    drivekit::CollectionIndex index(nested);
    index.expire();
    struct stat info {};
    for (const auto& created : {folder_.path() / "x", folder_.path() / "x" / "y"}) {
        ASSERT_EQ(::stat(created.c_str(), &info), 0);
        // The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so a
        // stray one of those would fail the comparison too.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << created;
    }
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // One entry means that no temporary file from the atomic write was left beside the index.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(CollectionIndex, OperationsFromManyThreadsNeverInterleave) {
    constexpr int threads = 8;
    constexpr int perThread = 150;
    auto index = open();
    // The box has to be listed before the threads start: remember adds a key to a list that exists
    // but does not create one, so without this the listing would stay empty.
    index->listed("box", {});
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&index, t] {
            for (int i = 0; i < perThread; ++i) {
                auto key = "t" + std::to_string(t) + "-" + std::to_string(i);
                index->remember(file(key), "box");
                // All threads mark the same five keys, d0 to d4, so the dirty list must end with
                // five entries however the calls overlap.
                index->markDirty("d" + std::to_string(i % 5));
                EXPECT_EQ(parentOf(*index, key), "box");
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    auto listing = listingOf(*index, "box");
    // 8 threads with 150 keys each make 1200 distinct keys. A lost update would leave fewer, and a
    // key added twice would show in the stored list's size below.
    EXPECT_EQ(listing.size(), std::size_t(threads * perThread));
    EXPECT_EQ(storedListing("box").size(), listing.size());
    EXPECT_EQ(index->dirty().size(), 5u);
    // The listing is answered sorted, so this comparison does not depend on the order in which the
    // threads got their turns.
    EXPECT_EQ(listingOf(*open(), "box"), listing);
}

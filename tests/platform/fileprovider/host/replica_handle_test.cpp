/*
 * Tests the replica through handles and item numbers instead of paths. A handle reads and writes a
 * local copy, writes mark the item pending, and releasing the last writer or calling fsync makes
 * the contents ready to send. The tests then call drain to have that work done, and compare the
 * call log and the server's tree with the item's sync state. Several of them stop an upload or a
 * write halfway, to fix the order in which two threads act. Others cover replacing a file by
 * rename, stable numbers, eviction and the errors reported for wrong operations.
 */
#include "host_fixture.h"

#include <future>
#include <gmock/gmock.h>
#include <thread>

namespace fileprovider_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads once from the start and cuts the buffer to the number of bytes returned, so a file longer
// than the given size would come back shortened.
std::string readAll(const ReplicaHandle& handle, std::size_t size = 100) {
    std::string bytes(size, '\0');
    bytes.resize(handle.read(0, std::span<char>(bytes.data(), bytes.size())));
    return bytes;
}

void writeText(ReplicaHandle& handle, std::int64_t offset, std::string_view text) {
    handle.write(offset, std::span<const char>(text.data(), text.size()));
}

// Handles as a mount uses them: by item number, each owning its descriptor.
class ReplicaHandleTest : public HostFixture {
protected:
    // Fills the tree before any test calls serve. The strings kept are the server's identifiers,
    // not item numbers.
    void SetUp() override {
        docs = tree->addFolder(MemoryTree::rootKey, "Docs");
        first = tree->addFile(docs, "a.txt", "one");
        second = tree->addFile(docs, "b.txt", "two");
    }

    // Asks the fixture for the replica on every call, so it also works after the host has been
    // restarted.
    ItemId idOf(const std::string& path) { return replica().resolve(path); }

    std::string docs, first, second;
};

TEST_F(ReplicaHandleTest, ReadsAndWritesGoThroughTheDescriptorAndTheLastReleaseSendsTheContents) {
    Replica& replica = serve();
    ItemId file = idOf("/Docs/a.txt");
    auto reader = replica.open(file, OpenMode{});
    EXPECT_EQ(readAll(*reader), "one");
    auto writer = replica.open(file, OpenMode{.write = true});
    auto other = replica.open(file, OpenMode{.write = true});
    // The contents go from "one" to "one!" and then to "One!". The reader opened earlier sees both
    // changes, because all three handles reach the same file.
    writeText(*writer, 3, "!");
    writeText(*other, 0, "O");
    EXPECT_EQ(readAll(*reader), "One!");
    EXPECT_EQ(replica.attributes(file).size, 4);
    EXPECT_EQ(replica.attributes(file).syncState, SyncState::pending);

    // One of two writers is gone, but the other is still open, so nothing may be sent yet.
    writer.reset();
    replica.drain();
    EXPECT_THAT(calls->named("modifyItem"), IsEmpty());

    other.reset();
    replica.drain();
    auto modifications = calls->named("modifyItem");
    // The edits of both writers go out as one modification when the second is released.
    ASSERT_EQ(modifications.size(), 1u);
    EXPECT_EQ(modifications[0].contents, "One!");
    EXPECT_EQ(modifications[0].fields, ItemFields::contents);
    EXPECT_EQ(tree->node(first)->contents, "One!");
    EXPECT_EQ(replica.attributes(file).syncState, SyncState::synced);
    // The contents were fetched for the first reader, and the later opens used the local copy.
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);
}

// Neither file has been downloaded. Cutting one to nothing makes its old bytes irrelevant, so both
// the truncating open and setSize to 0 must skip the download.
TEST_F(ReplicaHandleTest, EmptyingAFileThatIsNotHereFetchesNothing) {
    Replica& replica = serve();
    {
        auto writer = replica.open(idOf("/Docs/a.txt"), OpenMode{.write = true, .truncate = true});
        writeText(*writer, 0, "new");
    }
    replica.setSize(idOf("/Docs/b.txt"), 0);
    replica.drain();

    EXPECT_THAT(calls->named("fetchContents"), IsEmpty());
    EXPECT_EQ(tree->node(first)->contents, "new");
    EXPECT_EQ(tree->node(second)->contents, "");
    EXPECT_EQ(replica.read("/Docs/b.txt", 0, 10), "");
}

TEST_F(ReplicaHandleTest, AHandleKeepsReadingWhatItOpened) {
    Replica& replica = serve();
    replica.followWorkingSet();
    auto reader = replica.open(idOf("/Docs/a.txt"), OpenMode{});
    // The server's version changes while the reader is open. Handling the signal drops the stored
    // copy, so the item is no longer materialised.
    tree->setContents(first, "changed");
    signalWorkingSet();

    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    // The open handle still reaches the old bytes, whereas the read by path below has to fetch the
    // new ones.
    EXPECT_EQ(readAll(*reader), "one");
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "changed");
}

TEST_F(ReplicaHandleTest, AWriterThatOpensWhileAnUploadRunsWritesToACopy) {
    Replica& replica = serve();
    ItemId file = idOf("/Docs/a.txt");
    // Stops the upload inside the extension's modifyItem, which keeps it under way while the
    // second writer opens.
    script->hold("modifyItem");
    {
        auto writer = replica.open(file, OpenMode{.write = true});
        writeText(*writer, 0, "first");
    }
    // drain blocks as long as the call is held, so it needs a thread of its own.
    std::thread upload([&] { replica.drain(); });
    ASSERT_TRUE(script->waitUntilHeld("modifyItem", bound));
    {
        // The running upload must go on sending "first", so this writer may not change the file
        // being read for it.
        auto writer = replica.open(file, OpenMode{.write = true, .truncate = true});
        writeText(*writer, 0, "second");
    }
    script->release("modifyItem");
    upload.join();
    replica.drain();

    auto modifications = calls->named("modifyItem");
    ASSERT_EQ(modifications.size(), 2u);
    EXPECT_EQ(modifications[0].contents, "first");
    EXPECT_EQ(modifications[1].contents, "second");
    // The second upload builds on the version produced by the first, c2, and not on the c1 that
    // the file had when the test began. Otherwise it would look like an edit of outdated contents.
    EXPECT_EQ(modifications[1].version->contentVersion, "c2");
    EXPECT_EQ(tree->node(first)->contents, "second");
    EXPECT_EQ(replica.stat("/Docs/a.txt").syncState, SyncState::synced);
}

// A write marks the contents pending, then its bytes land; a submission an fsync queued may copy the
// file in between. The bytes that land after the copy are sent next, for an edited file and a new one.
TEST_F(ReplicaHandleTest, BytesLandingAfterASubmissionCopiedTheContentsAreSentNext) {
    // The call field names the extension method expected to carry the contents: modifyItem for the
    // edited file, createItem for the new one.
    struct Case {
        const char* path;
        const char* name;
        bool isNew;
        const char* call;
    };
    const Case cases[] = {
        {"/Docs/a.txt", "a.txt", false, "modifyItem"},
        {"/Docs/new.txt", "new.txt", true, "createItem"},
    };
    Replica& replica = serve();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        std::unique_ptr<ReplicaHandle> writer = each.isNew
                                                    ? replica.create(idOf("/Docs"), each.name).handle
                                                    : replica.open(idOf(each.path), OpenMode{.write = true});
        writeText(*writer, 0, "older");
        // The log spans both cases and earlier submissions, so the check below compares with this
        // count.
        std::size_t callsBefore = calls->named(each.call).size();

        // Two signals fix the order: held says that the write has been marked and is waiting,
        // opened lets its bytes land.
        std::promise<void> held;
        std::promise<void> opened;
        std::shared_future<void> open = opened.get_future().share();
        // Runs between the mark and the bytes. It may run just once per case, because setting the
        // same promise twice throws.
        writer->setBeforeBytesLand([&] {
            held.set_value();
            open.wait();
        });
        std::thread landing([&] { writeText(*writer, 0, "newer bytes"); });
        // A bounded wait, so that a hook that is never reached fails the test instead of hanging
        // it.
        bool reached = held.get_future().wait_for(bound) == std::future_status::ready;
        if (reached) {
            // Queues the contents while the new bytes are held back, so this submission carries
            // "older".
            writer->fsync();
            replica.drain();
        }
        auto sentWhileHeld = calls->named(each.call);
        // Has to come before the join, as the writing thread is waiting for it. The assertions
        // come after the join because a failing ASSERT returns at once, and destroying a thread
        // that has not been joined ends the program.
        opened.set_value();
        landing.join();
        ASSERT_TRUE(reached);
        ASSERT_EQ(sentWhileHeld.size(), callsBefore + 1);
        EXPECT_EQ(sentWhileHeld.back().contents, "older");

        ItemId file = idOf(each.path);
        // The submission succeeded, yet the item must stay pending. Counting it as synced would
        // leave "newer bytes" unsent.
        EXPECT_EQ(replica.attributes(file).syncState, SyncState::pending);
        writer.reset();
        replica.drain();

        auto onServer = tree->childNamed(docs, each.name);
        ASSERT_TRUE(onServer.has_value());
        EXPECT_EQ(onServer->contents, "newer bytes");
        EXPECT_EQ(replica.attributes(file).syncState, SyncState::synced);
        EXPECT_EQ(replica.read(each.path, 0, 100), "newer bytes");
    }
}

// A write or truncation that fails after its mark is over too: the contents it left are sent and then
// count as synced.
TEST_F(ReplicaHandleTest, AChangeThatFailsBeforeItsBytesLandIsNoLongerUnderWay) {
    const std::pair<const char*, std::function<void(ReplicaHandle&)>> cases[] = {
        {"a write", [](ReplicaHandle& handle) { writeText(handle, 0, "lost"); }},
        {"a truncation", [](ReplicaHandle& handle) { handle.truncate(1); }},
    };
    Replica& replica = serve();
    ItemId file = idOf("/Docs/a.txt");
    auto writer = replica.open(file, OpenMode{.write = true});
    writeText(*writer, 0, "kept");
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // Throws at the point where the change is already marked but its bytes have not landed.
        writer->setBeforeBytesLand([] { throw std::runtime_error("the disk went away"); });
        EXPECT_THROW(change(*writer), std::runtime_error);
        // Removes the hook so that it cannot interfere with the steps that follow.
        writer->setBeforeBytesLand(nullptr);
        writer->fsync();
        replica.drain();
        // Neither "lost" nor the cut to one byte, which would have left "k", took effect. The
        // earlier contents are what the server gets, and the item does not stay pending.
        EXPECT_EQ(tree->node(first)->contents, "kept");
        EXPECT_EQ(replica.attributes(file).syncState, SyncState::synced);
    }
}

TEST_F(ReplicaHandleTest, ASafeSaveBecomesANewVersionOfTheOriginal) {
    // Long enough that the released temporary file is never sent before the rename; drain() does not wait.
    settleDelay = 60s;
    Replica& replica = serve();
    ItemId folder = idOf("/Docs");
    ItemId original = idOf("/Docs/a.txt");
    // The usual way an editor saves: write a temporary file beside the original, then rename it
    // over the original.
    auto saved = replica.create(folder, ".a.txt.swp");
    writeText(*saved.handle, 0, "saved");
    saved.handle.reset();

    replica.rename(folder, ".a.txt.swp", folder, "a.txt");
    replica.drain();

    // The server sees neither the temporary file nor a deletion, just one modification of the
    // original item.
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_THAT(calls->named("deleteItem"), IsEmpty());
    auto modifications = calls->named("modifyItem");
    ASSERT_EQ(modifications.size(), 1u);
    // The identifier and the base version c1, m1 are those of the original, while the contents
    // come from the temporary file.
    EXPECT_EQ(modifications[0].identifier.rawValue, first);
    EXPECT_EQ(modifications[0].version, (ItemVersion{"c1", "m1"}));
    EXPECT_EQ(modifications[0].contents, "saved");
    EXPECT_EQ(tree->node(first)->contents, "saved");
    auto entry = replica.lookup(folder, "a.txt");
    EXPECT_EQ(entry.identifier.rawValue, first);
    // The number at the name is the one the new file had: a mount's kernel moved that inode there.
    EXPECT_EQ(entry.id, saved.entry.id);
    // So the two halves part ways: the server's identifier stays with the name, and the local
    // number comes from the file moved there.
    EXPECT_NE(entry.id, original);
    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "b.txt"));
}

TEST_F(ReplicaHandleTest, NumbersStayWhenTheIdentifierIsReplacedAndAcrossRestarts) {
    Replica& replica = serve();
    auto made = replica.create(idOf("/Docs"), "new.txt");
    writeText(*made.handle, 0, "hello");
    made.handle.reset();
    replica.drain();

    auto entry = replica.attributes(made.entry.id);
    // The new file first has a provisional identifier, and the upload replaces it with the one the
    // server assigned. The number does not change, so whoever holds it can go on using it.
    EXPECT_NE(entry.identifier, made.entry.identifier);
    EXPECT_EQ(entry.identifier.rawValue, tree->childNamed(docs, "new.txt")->identifier);
    ItemId other = idOf("/Docs/b.txt");
    // The local reference named replica is dangling from here on. The lines below go through the
    // fixture instead.
    host.reset();

    startHost();
    EXPECT_EQ(idOf("/Docs/new.txt"), made.entry.id);
    EXPECT_EQ(idOf("/Docs/b.txt"), other);
    // The qualifier is needed because the local variable hides the fixture's method of the same
    // name.
    EXPECT_EQ(HostFixture::replica().rootId(), rootItem);
}

TEST_F(ReplicaHandleTest, EvictionDropsStoredContentsButNeverUnsyncedOnes) {
    Replica& replica = serve();
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 10), "one");
    std::mutex mutex;
    // Shared between the listener and the test body, hence the lock around each use.
    std::vector<ReplicaChange> told;
    replica.setChangeListener([&](const std::vector<ReplicaChange>& changes) {
        std::lock_guard lock(mutex);
        told.insert(told.end(), changes.begin(), changes.end());
    });
    // Eviction drops the bytes and keeps the item: it is reported as a contents change, and the
    // size is still 3 afterwards.
    replica.evict(replica.stat("/Docs/a.txt").identifier);
    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, ReplicaChange::Kind::contents);
        EXPECT_EQ(told[0].item, idOf("/Docs/a.txt"));
    }
    EXPECT_EQ(errorCodeOf([&] { replica.evict(ItemIdentifier{"unknown"}); }),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(replica.stat("/Docs/a.txt").size, 3);
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 10), "one");
    // One fetch for the first read and one for the read after the eviction.
    EXPECT_EQ(calls->named("fetchContents").size(), 2u);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1].kind, ReplicaChange::Kind::attributes) << "downloaded contents take room";
        EXPECT_EQ(told[1].item, idOf("/Docs/a.txt"));
    }

    // Leaves b.txt with an edit that has not been sent.
    replica.write("/Docs/b.txt", 0, "TWO");
    // One unsynced child is enough to refuse the whole folder. a.txt could have been dropped by
    // itself, but it stays materialised, so a refusal changes nothing.
    EXPECT_EQ(errorCodeOf([&] { replica.evict(idOf("/Docs")); }), std::errc::device_or_resource_busy);
    EXPECT_EQ(replica.read("/Docs/b.txt", 0, 10), "TWO");
    EXPECT_TRUE(replica.stat("/Docs/a.txt").isMaterialised);
}

TEST_F(ReplicaHandleTest, OperationsByNumberFailAsAFileSystemDoes) {
    Replica& replica = serve();
    ItemId folder = idOf("/Docs");
    ItemId file = idOf("/Docs/a.txt");
    replica.makeFolder(folder, "Sub");
    // Gives Sub a child, without which removing it would succeed instead of failing as not empty.
    replica.create(replica.lookup(folder, "Sub").id, "inside.txt");
    // Each entry is matched by position with the error in the list below, so both lists must
    // change together.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"lookup of a missing name", [&] { replica.lookup(folder, "missing"); }},
        {"list of a file", [&] { replica.list(file); }},
        {"open of a folder", [&] { replica.open(folder, OpenMode{}); }},
        {"unlink of a folder", [&] { replica.unlink(rootItem, "Docs"); }},
        {"rmdir of a file", [&] { replica.removeFolder(folder, "a.txt"); }},
        {"rmdir of a folder with children", [&] { replica.removeFolder(folder, "Sub"); }},
        {"rename of a folder into itself", [&] { replica.rename(rootItem, "Docs", folder, "Docs"); }},
        {"rename of a file over a folder", [&] { replica.rename(folder, "a.txt", folder, "Sub"); }},
        {"rename of a folder over a file", [&] { replica.rename(folder, "Sub", folder, "a.txt"); }},
        {"rename without replacing", [&] { replica.rename(folder, "a.txt", folder, "b.txt", true); }},
        {"mkdir of a taken name", [&] { replica.makeFolder(folder, "a.txt"); }},
        {"a name with a slash", [&] { replica.create(folder, "x/y"); }},
        {"a write to a reader", [&] { writeText(*replica.open(file, OpenMode{}), 0, "x"); }},
    };
    // In the order of the cases above. The direction of a rename matters: a file over a folder
    // reports is_a_directory, a folder over a file not_a_directory.
    const std::errc expected[] = {
        std::errc::no_such_file_or_directory,
        std::errc::not_a_directory,
        std::errc::is_a_directory,
        std::errc::is_a_directory,
        std::errc::not_a_directory,
        std::errc::directory_not_empty,
        std::errc::invalid_argument,
        std::errc::is_a_directory,
        std::errc::not_a_directory,
        std::errc::file_exists,
        std::errc::file_exists,
        std::errc::invalid_argument,
        std::errc::bad_file_descriptor,
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(errorCodeOf(cases[i].second), expected[i]);
    }
    // The failed calls changed nothing: the folder still holds its two files and Sub.
    EXPECT_THAT(names("/Docs"), ElementsAre("Sub", "a.txt", "b.txt"));
}

TEST_F(ReplicaHandleTest, StatGivesFullFieldsAndStatisticsCountTheItems) {
    // Set before the domain is served, so b.txt arrives as read-only and shows mode 0400 instead
    // of 0600.
    tree->setCapabilities(second, ItemCapabilities::allowsReading);
    Replica& replica = serve();
    auto file = replica.stat("/Docs/a.txt");
    EXPECT_EQ(file.mode, 0600u);
    EXPECT_EQ(file.size, 3);
    // The size is known from the item's metadata, although nothing has been downloaded.
    EXPECT_FALSE(file.isMaterialised);
    EXPECT_EQ(replica.stat("/Docs/b.txt").mode, 0400u);
    EXPECT_EQ(replica.stat("/Docs").mode, 0700u);
    // The new date is returned at once and must still be there after drain.
    auto touched =
        replica.setModificationDate(file.id, platform::foundation::Instant(std::chrono::seconds(1700000000)));
    EXPECT_EQ(touched.modificationTime(), platform::foundation::Instant(std::chrono::seconds(1700000000)));
    replica.drain();
    // The server keeps no dates: the date stays here and nothing is sent for it.
    EXPECT_TRUE(calls->named("modifyItem").empty());
    EXPECT_EQ(replica.stat("/Docs/a.txt").modificationTime(),
              platform::foundation::Instant(std::chrono::seconds(1700000000)));

    auto statistics = replica.statistics();
    EXPECT_GT(statistics.blockSize, 0u);
    EXPECT_GT(statistics.totalBlocks, 0u);
    // The root, Docs and the two files.
    EXPECT_EQ(statistics.files, 4u);
    EXPECT_EQ(statistics.nameMaximum, 255u);
}

} // namespace
} // namespace fileprovider_test

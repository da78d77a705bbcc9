/*
 * Checks the in-memory index of a replica's items, which is searched by number, by identifier, and
 * by name within a parent. The fixture loads a small tree, and the tests then move, rename, hide
 * and erase records, asking after each change whether the ways of finding an item still agree.
 * Items can be present yet hidden from lookups by name, so child and forEachChild are compared
 * with allChildren, which reports hidden ones too. The last test feeds in a loop of parents that
 * no proper tree contains.
 */
#include "platform/fileprovider/host/item_table.h"

#include <gmock/gmock.h>

namespace fileprovider_test {
namespace {

using namespace platform::fileprovider;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Derives the identifier from the number: 4 gives "k4", while the root gets the fixed root
// container identifier.
ReplicaItem record(ItemId id, ItemId parent, std::string name, bool isFolder = false) {
    ReplicaItem item;
    item.id = id;
    item.parent = parent;
    item.identifier =
        ItemIdentifier{id == rootItem ? ItemIdentifier::rootContainer.rawValue : "k" + std::to_string(id)};
    item.filename = std::move(name);
    item.isFolder = isFolder;
    return item;
}

std::vector<std::string> childNames(const ItemTable& table, ItemId folder) {
    std::vector<std::string> names;
    table.forEachChild(folder, [&](const ReplicaItem& child) { names.push_back(child.filename); });
    return names;
}

class ItemTableTest : public ::testing::Test {
protected:
    // b.txt is loaded before a.txt, so a listing in name order must come from the table and not
    // from the order of loading.
    void SetUp() override {
        std::vector<ReplicaItem> items;
        items.push_back(record(rootItem, noItem, "Example", true));
        items.push_back(record(2, rootItem, "Docs", true));
        items.push_back(record(3, 2, "b.txt"));
        items.push_back(record(4, 2, "a.txt"));
        items.push_back(record(5, rootItem, "top.txt"));
        table.load(std::move(items));
    }
    ItemTable table;
};

TEST_F(ItemTableTest, FindsItemsByNumberIdentifierAndNameAndListsInNameOrder) {
    EXPECT_EQ(table.find(ItemId(3))->filename, "b.txt");
    EXPECT_EQ(table.find(ItemIdentifier{"k4"})->id, 4u);
    EXPECT_EQ(table.find(ItemIdentifier::rootContainer)->id, rootItem);
    EXPECT_EQ(table.child(2, "a.txt")->id, 4u);
    EXPECT_EQ(table.child(rootItem, "a.txt"), nullptr);
    EXPECT_EQ(table.find(ItemId(99)), nullptr);
    EXPECT_THAT(childNames(table, 2), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(childNames(table, rootItem), ElementsAre("Docs", "top.txt"));
    // One above the highest loaded number, which is 5.
    EXPECT_EQ(table.nextId(), 6u);
}

TEST_F(ItemTableTest, PlacingAndRenamingKeepEveryIndexInStep) {
    // Moves and renames in one step, so the entry under the old parent and name must vanish as the
    // new one appears.
    table.place(*table.find(ItemId(5)), 2, "c.txt");
    table.setIdentifier(*table.find(ItemId(4)), ItemIdentifier{"server-key"});

    EXPECT_THAT(childNames(table, rootItem), ElementsAre("Docs"));
    EXPECT_THAT(childNames(table, 2), ElementsAre("a.txt", "b.txt", "c.txt"));
    EXPECT_EQ(table.child(2, "c.txt")->id, 5u);
    EXPECT_EQ(table.child(rootItem, "top.txt"), nullptr);
    EXPECT_EQ(table.find(ItemIdentifier{"server-key"})->id, 4u);
    EXPECT_EQ(table.find(ItemIdentifier{"k4"}), nullptr);

    table.erase(3);
    EXPECT_THAT(childNames(table, 2), ElementsAre("a.txt", "c.txt"));
    EXPECT_EQ(table.find(ItemIdentifier{"k3"}), nullptr);
    // Five records were loaded and one erased. Moving and renaming do not change the count.
    EXPECT_EQ(table.size(), 4u);
}

TEST_F(ItemTableTest, ADeletedItemAndASecondItemOfATakenNameAreHiddenUntilTheNameIsFree) {
    ReplicaItem& deleted = *table.find(ItemId(4));
    deleted.deletePending = true;
    // The flag was set directly on the record, so the table has to be told before its name lookup
    // reflects it.
    table.refreshVisibility(deleted);
    EXPECT_EQ(table.child(2, "a.txt"), nullptr);
    EXPECT_THAT(table.allChildren(2), UnorderedElementsAre(3u, 4u));

    // Item 4 has given up the name, so 6 takes it and 7, arriving second, stays hidden.
    table.insert(record(6, 2, "a.txt"));
    table.insert(record(7, 2, "a.txt"));
    EXPECT_EQ(table.child(2, "a.txt")->id, 6u);
    EXPECT_THAT(childNames(table, 2), ElementsAre("a.txt", "b.txt"));

    table.erase(6);
    // Erasing 6 frees the name for 7. Item 4 still awaits deletion and does not return, though
    // allChildren keeps reporting it.
    EXPECT_EQ(table.child(2, "a.txt")->id, 7u);
    EXPECT_THAT(table.allChildren(2), UnorderedElementsAre(3u, 4u, 7u));
}

TEST_F(ItemTableTest, WalksAChainThatLoopsWithoutFollowingItForever) {
    // Items 6 and 7 are each other's parent, and 8 hangs below 7. Climbing from 8 goes 7, 6, 7 and
    // so on without meeting the root, so a walk must notice the repetition to end.
    table.insert(record(6, 7, "x", true));
    table.insert(record(7, 6, "y", true));
    table.insert(record(8, 7, "z"));

    EXPECT_FALSE(table.chainToRoot(8));
    EXPECT_FALSE(table.isInside(8, rootItem));
    // Found on the way, 8 to 7 to 6, before the loop repeats.
    EXPECT_TRUE(table.isInside(8, 6));
    EXPECT_THAT(table.subtree(6), UnorderedElementsAre(6u, 7u, 8u));

    // The chain begins with the item itself and leaves out the root, hence two entries for
    // Docs/b.txt. For the root it is empty but present, unlike the missing result for the loop
    // above.
    auto chain = table.chainToRoot(3);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[0]->filename, "b.txt");
    EXPECT_EQ((*chain)[1]->filename, "Docs");
    EXPECT_THAT(*table.chainToRoot(rootItem), IsEmpty());
}

} // namespace
} // namespace fileprovider_test

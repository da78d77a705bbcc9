#pragma once

#include "platform/fileprovider/replica_item.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::fileprovider {

// Every item of a replica by its number and by its identifier, with a name index per folder. Names are
// looked up in constant time and a folder's children are kept in name order (a sorted array of names
// and numbers per folder), so a listing is never sorted again. An item with a deletion pending, or one whose
// name a visible sibling already holds, is kept in its folder but hidden from names and listings.
//
// Not thread-safe: the replica guards it with its table lock. Pointers to items stay valid until the
// item is erased.
class ItemTable {
public:
    ItemTable() = default;
    ItemTable(const ItemTable&) = delete;
    ItemTable& operator=(const ItemTable&) = delete;

    // Takes every item at once; each must have a distinct number and identifier.
    void load(std::vector<ReplicaItem> items);

    ReplicaItem* find(ItemId id);
    const ReplicaItem* find(ItemId id) const;
    ReplicaItem* find(const ItemIdentifier& identifier);
    // The visible child of the folder with the name.
    ReplicaItem* child(ItemId folder, std::string_view name);
    // The visible children in name order.
    void forEachChild(ItemId folder, const std::function<void(const ReplicaItem&)>& visit) const;
    std::size_t childCount(ItemId folder) const;
    // Visible and hidden children.
    std::vector<ItemId> allChildren(ItemId folder) const;
    // The hidden children of the folder with the name (deleted ones, or ones whose name a sibling holds).
    std::vector<ItemId> hiddenNamed(ItemId folder, std::string_view name) const;
    // The item and everything below it, the item first; never follows a loop.
    std::vector<ItemId> subtree(ItemId id) const;
    // True when `id` is `ancestor` or lies below it; false for an item whose chain loops.
    bool isInside(ItemId id, ItemId ancestor) const;
    // The parent chain from the item up to (not including) the root; none when it does not reach it.
    std::optional<std::vector<const ReplicaItem*>> chainToRoot(ItemId id) const;
    std::size_t size() const { return items_.size(); }

    ReplicaItem& insert(ReplicaItem item);
    void erase(ItemId id);
    void place(ReplicaItem& item, ItemId parent, std::string filename);
    void setIdentifier(ReplicaItem& item, ItemIdentifier identifier);
    // Re-evaluates whether the item is visible (after its deletion mark changed).
    void refreshVisibility(ReplicaItem& item);

    template <typename Visit>
    void forEach(Visit visit) {
        for (auto& [id, item] : items_) {
            visit(*item);
        }
    }

    ItemId allocateId() { return nextId_++; }
    ItemId nextId() const { return nextId_; }
    void setNextId(ItemId next) { nextId_ = std::max(nextId_, next); }

private:
    struct NameKey {
        ItemId parent;
        std::string_view name;
        bool operator==(const NameKey&) const = default;
    };
    struct NameKeyHash {
        std::size_t operator()(const NameKey& key) const noexcept {
            return std::hash<std::string_view>()(key.name) ^
                   (std::hash<ItemId>()(key.parent) * 0x9e3779b97f4a7c15ULL);
        }
    };
    // Names are unique among the visible children, so the pointer never decides the order.
    using Child = std::pair<std::string_view, ReplicaItem*>;
    struct Folder {
        // Sorted by name; the names are views of the items' file names.
        std::vector<Child> visible;
        std::vector<ItemId> hidden;
    };

    // `sorted`: insert in name order (else append; load() sorts once at the end).
    void link(ReplicaItem& item, bool sorted = true);
    void unlink(ReplicaItem& item);
    void showHiddenNamed(ItemId folder, std::string_view name);
    static void insertSorted(std::vector<Child>& children, Child child);

    // The items live in chunks that never move them; erased ones leave a slot for the next.
    std::deque<ReplicaItem> storage_;
    std::vector<ReplicaItem*> freeSlots_;
    std::unordered_map<ItemId, ReplicaItem*> items_;
    std::unordered_map<std::string_view, ReplicaItem*> byIdentifier_;
    std::unordered_map<NameKey, ReplicaItem*, NameKeyHash> byName_;
    std::unordered_map<ItemId, Folder> folders_;
    ItemId nextId_ = rootItem + 1;
};

} // namespace platform::fileprovider

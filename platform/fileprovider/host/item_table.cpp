/*
 * Keeps replica items in slots of storage_ and finds them through three indexes: by number, by
 * identifier, and by parent folder plus name. Each folder also has a sorted list of visible
 * children and a list of hidden ones, which await deletion or share a name another child holds.
 * link() and unlink() keep the name index and these lists in step, so a change of parent, filename
 * or deletePending has to go through them. Erased slots are reused by later inserts.
 */
#include "platform/fileprovider/host/item_table.h"

#include <algorithm>
#include <future>
#include <unordered_set>

namespace platform::fileprovider {

void ItemTable::load(std::vector<ReplicaItem> items) {
    std::vector<ReplicaItem*> stored;
    stored.reserve(items.size());
    for (auto& item : items) {
        // Keeps nextId_ above every loaded number: after items 3 and 7 it is at least 8.
        nextId_ = std::max(nextId_, item.id + 1);
        stored.push_back(&storage_.emplace_back(std::move(item)));
    }
    items.clear();
    // The three indexes are built at once: a start of the host waits for the slowest one only.
    auto numbers = std::async(std::launch::async, [&] {
        items_.reserve(stored.size() + 1);
        for (ReplicaItem* item : stored) {
            items_.emplace(item->id, item);
        }
    });
    auto identifiers = std::async(std::launch::async, [&] {
        byIdentifier_.reserve(stored.size() + 1);
        for (ReplicaItem* item : stored) {
            byIdentifier_.emplace(item->identifier.rawValue, item);
        }
    });
    byName_.reserve(stored.size() + 1);
    for (ReplicaItem* item : stored) {
        link(*item, false);
    }
    // link() only appended during the load. The lists must be in order before the table is used,
    // because later inserts and removals search them by bisection; one sort here replaces a sorted
    // insert for every item.
    for (auto& [id, folder] : folders_) {
        std::sort(folder.visible.begin(), folder.visible.end());
    }
    // Waits for the tasks and rethrows an exception raised in them.
    numbers.get();
    identifiers.get();
}

ReplicaItem* ItemTable::find(ItemId id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

const ReplicaItem* ItemTable::find(ItemId id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

ReplicaItem* ItemTable::find(const ItemIdentifier& identifier) {
    auto it = byIdentifier_.find(identifier.rawValue);
    return it == byIdentifier_.end() ? nullptr : it->second;
}

ReplicaItem* ItemTable::child(ItemId folder, std::string_view name) {
    auto it = byName_.find(NameKey{folder, name});
    return it == byName_.end() ? nullptr : it->second;
}

void ItemTable::forEachChild(ItemId folder, const std::function<void(const ReplicaItem&)>& visit) const {
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        return;
    }
    for (const auto& [name, item] : it->second.visible) {
        visit(*item);
    }
}

std::size_t ItemTable::childCount(ItemId folder) const {
    auto it = folders_.find(folder);
    return it == folders_.end() ? 0 : it->second.visible.size();
}

std::vector<ItemId> ItemTable::allChildren(ItemId folder) const {
    std::vector<ItemId> all;
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        return all;
    }
    all.reserve(it->second.visible.size() + it->second.hidden.size());
    for (const auto& [name, item] : it->second.visible) {
        all.push_back(item->id);
    }
    all.insert(all.end(), it->second.hidden.begin(), it->second.hidden.end());
    return all;
}

std::vector<ItemId> ItemTable::hiddenNamed(ItemId folder, std::string_view name) const {
    std::vector<ItemId> found;
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        return found;
    }
    for (ItemId id : it->second.hidden) {
        if (const ReplicaItem* item = find(id); item != nullptr && item->filename == name) {
            found.push_back(id);
        }
    }
    return found;
}

std::vector<ItemId> ItemTable::subtree(ItemId id) const {
    std::vector<ItemId> all{id};
    std::unordered_set<ItemId> seen{id};
    // Walks breadth first, with the list serving as its own queue; an index is used because
    // push_back may move the elements. The start item comes first, and hidden children are
    // included. The seen set ends the walk even if parent links form a ring.
    for (std::size_t next = 0; next < all.size(); ++next) {
        for (ItemId child : allChildren(all[next])) {
            if (seen.insert(child).second) {
                all.push_back(child);
            }
        }
    }
    return all;
}

bool ItemTable::isInside(ItemId id, ItemId ancestor) const {
    const ReplicaItem* current = find(id);
    // An item counts as inside itself. The step limit ends the climb when parents form a ring, and
    // a missing parent ends it with false.
    for (std::size_t steps = 0; current != nullptr && steps <= items_.size(); ++steps) {
        if (current->id == ancestor) {
            return true;
        }
        if (current->id == rootItem) {
            return false;
        }
        current = find(current->parent);
    }
    return false;
}

std::optional<std::vector<const ReplicaItem*>> ItemTable::chainToRoot(ItemId id) const {
    std::vector<const ReplicaItem*> chain;
    // The chain starts with the item and leaves out the root, so the root itself gives an empty
    // chain. A missing ancestor, or a chain longer than the table, gives none.
    for (ItemId next = id; next != rootItem;) {
        const ReplicaItem* current = find(next);
        if (current == nullptr || chain.size() > items_.size()) {
            return std::nullopt;
        }
        chain.push_back(current);
        next = current->parent;
    }
    return chain;
}

ReplicaItem& ItemTable::insert(ReplicaItem item) {
    // An item with the same number is erased first, so that its old name and identifier entries do
    // not stay behind.
    if (find(item.id) != nullptr) {
        erase(item.id);
    }
    ReplicaItem* slot = nullptr;
    if (freeSlots_.empty()) {
        slot = &storage_.emplace_back(std::move(item));
    } else {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
        *slot = std::move(item);
    }
    items_.emplace(slot->id, slot);
    byIdentifier_[slot->identifier.rawValue] = slot;
    link(*slot);
    return *slot;
}

void ItemTable::erase(ItemId id) {
    auto it = items_.find(id);
    if (it == items_.end()) {
        return;
    }
    ReplicaItem* item = it->second;
    // Must come before the slot is reset, since the entries are looked up by the item's parent,
    // filename and identifier.
    unlink(*item);
    byIdentifier_.erase(item->identifier.rawValue);
    folders_.erase(id);
    items_.erase(it);
    *item = ReplicaItem{};
    // The next insert takes this slot, so a pointer kept to an erased item may later show a
    // different one.
    freeSlots_.push_back(item);
}

void ItemTable::place(ReplicaItem& item, ItemId parent, std::string filename) {
    // Unlinking finds the entries by the old parent and filename, so it has to happen before
    // either changes.
    unlink(item);
    item.parent = parent;
    item.filename = std::move(filename);
    link(item);
}

void ItemTable::setIdentifier(ReplicaItem& item, ItemIdentifier identifier) {
    byIdentifier_.erase(item.identifier.rawValue);
    item.identifier = std::move(identifier);
    byIdentifier_[item.identifier.rawValue] = &item;
}

void ItemTable::refreshVisibility(ReplicaItem& item) {
    // Works after deletePending has changed, because unlink() goes by who holds the name in
    // byName_ and not by the flag; link() then reads the new value.
    unlink(item);
    link(item);
}

void ItemTable::insertSorted(std::vector<Child>& children, Child child) {
    children.insert(std::lower_bound(children.begin(), children.end(), child), child);
}

void ItemTable::link(ReplicaItem& item, bool sorted) {
    if (item.id == rootItem) {
        return;
    }
    Folder& folder = folders_[item.parent];
    if (!item.deletePending) {
        // The first child to claim a name in a folder becomes visible. A later one with the same
        // name fails the insertion and falls through to the hidden list, as does any item pending
        // deletion.
        auto [position, inserted] = byName_.try_emplace(NameKey{item.parent, item.filename}, &item);
        if (inserted) {
            Child child{item.filename, &item};
            if (sorted) {
                insertSorted(folder.visible, child);
            } else {
                folder.visible.push_back(child);
            }
            return;
        }
    }
    folder.hidden.push_back(item.id);
}

void ItemTable::unlink(ReplicaItem& item) {
    if (item.id == rootItem) {
        return;
    }
    auto folder = folders_.find(item.parent);
    if (folder == folders_.end()) {
        return;
    }
    auto named = byName_.find(NameKey{item.parent, item.filename});
    // The name may belong to a sibling, so the entry is removed only if it points to this very
    // item; otherwise the item is in the hidden list.
    if (named != byName_.end() && named->second == &item) {
        byName_.erase(named);
        auto& visible = folder->second.visible;
        auto position = std::lower_bound(visible.begin(), visible.end(), Child{item.filename, &item});
        if (position != visible.end() && position->second == &item) {
            visible.erase(position);
        }
        // The freed name passes to the first hidden sibling that bears it and is not pending
        // deletion. If 5 showed "a" while 8 and 9 were hidden under that name in this order,
        // removing 5 shows 8 and leaves 9 hidden.
        showHiddenNamed(item.parent, item.filename);
    } else {
        auto& hidden = folder->second.hidden;
        hidden.erase(std::remove(hidden.begin(), hidden.end(), item.id), hidden.end());
    }
}

void ItemTable::showHiddenNamed(ItemId parent, std::string_view name) {
    Folder& folder = folders_[parent];
    for (auto it = folder.hidden.begin(); it != folder.hidden.end(); ++it) {
        ReplicaItem* candidate = find(*it);
        if (candidate != nullptr && !candidate->deletePending && candidate->filename == name) {
            // Erasing invalidates the loop's iterator, so the loop must not go on after this; the
            // return below sees to that.
            folder.hidden.erase(it);
            byName_.emplace(NameKey{parent, candidate->filename}, candidate);
            insertSorted(folder.visible, Child{candidate->filename, candidate});
            return;
        }
    }
}

} // namespace platform::fileprovider

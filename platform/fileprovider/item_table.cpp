#include "platform/fileprovider/item_table.h"

#include <algorithm>
#include <unordered_set>

namespace platform::fileprovider {

void ItemTable::load(std::vector<ReplicaItem> items) {
    items_.reserve(items.size() + 1);
    byIdentifier_.reserve(items.size() + 1);
    byName_.reserve(items.size() + 1);
    for (auto& item : items) {
        nextId_ = std::max(nextId_, item.id + 1);
        insert(std::move(item));
    }
}

ReplicaItem* ItemTable::find(ItemId id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

const ReplicaItem* ItemTable::find(ItemId id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

ReplicaItem* ItemTable::find(const ItemIdentifier& identifier) {
    auto it = byIdentifier_.find(identifier.rawValue);
    return it == byIdentifier_.end() ? nullptr : find(it->second);
}

ReplicaItem* ItemTable::child(ItemId folder, std::string_view name) {
    auto it = byName_.find(NameKey{folder, name});
    return it == byName_.end() ? nullptr : find(it->second);
}

void ItemTable::forEachChild(ItemId folder, const std::function<void(const ReplicaItem&)>& visit) const {
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        return;
    }
    for (const auto& [name, id] : it->second.visible) {
        visit(*find(id));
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
    for (const auto& [name, id] : it->second.visible) {
        all.push_back(id);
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
    ItemId id = item.id;
    auto [it, inserted] = items_.insert_or_assign(id, std::move(item));
    ReplicaItem& stored = it->second;
    byIdentifier_[stored.identifier.rawValue] = id;
    link(stored);
    return stored;
}

void ItemTable::erase(ItemId id) {
    auto it = items_.find(id);
    if (it == items_.end()) {
        return;
    }
    unlink(it->second);
    byIdentifier_.erase(it->second.identifier.rawValue);
    folders_.erase(id);
    items_.erase(it);
}

void ItemTable::place(ReplicaItem& item, ItemId parent, std::string filename) {
    unlink(item);
    item.parent = parent;
    item.filename = std::move(filename);
    link(item);
}

void ItemTable::setIdentifier(ReplicaItem& item, ItemIdentifier identifier) {
    byIdentifier_.erase(item.identifier.rawValue);
    item.identifier = std::move(identifier);
    byIdentifier_[item.identifier.rawValue] = item.id;
}

void ItemTable::refreshVisibility(ReplicaItem& item) {
    unlink(item);
    link(item);
}

void ItemTable::link(ReplicaItem& item) {
    if (item.id == rootItem) {
        return;
    }
    Folder& folder = folders_[item.parent];
    if (!item.deletePending) {
        auto [position, inserted] = byName_.try_emplace(NameKey{item.parent, item.filename}, item.id);
        if (inserted) {
            folder.visible.emplace(item.filename, item.id);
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
    if (named != byName_.end() && named->second == item.id) {
        byName_.erase(named);
        folder->second.visible.erase(item.filename);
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
            folder.hidden.erase(it);
            byName_.emplace(NameKey{parent, candidate->filename}, candidate->id);
            folder.visible.emplace(candidate->filename, candidate->id);
            return;
        }
    }
}

} // namespace platform::fileprovider

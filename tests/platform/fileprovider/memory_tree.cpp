#include "memory_tree.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace fileprovider_test {

MemoryTree::MemoryTree() {
    MemoryNode root;
    root.identifier = rootKey;
    root.parent = rootKey;
    root.isFolder = true;
    nodes_.emplace(rootKey, root);
}

std::string MemoryTree::add(const std::string& parent, const std::string& name, bool isFolder,
                            const std::string& contents) {
    std::lock_guard lock(mutex_);
    if (!nodes_.contains(parent)) {
        throw std::invalid_argument("no such parent " + parent);
    }
    MemoryNode node;
    node.identifier = "n" + std::to_string(nextIdentifier_++);
    node.parent = parent;
    node.name = name;
    node.isFolder = isFolder;
    node.contents = contents;
    nodes_.emplace(node.identifier, node);
    journal(node.identifier);
    return node.identifier;
}

std::string MemoryTree::addFolder(const std::string& parent, const std::string& name) {
    return add(parent, name, true, "");
}

std::string MemoryTree::addFile(const std::string& parent, const std::string& name,
                                const std::string& contents) {
    return add(parent, name, false, contents);
}

void MemoryTree::setContents(const std::string& identifier, const std::string& contents) {
    std::lock_guard lock(mutex_);
    auto& node = nodes_.at(identifier);
    node.contents = contents;
    node.contentGeneration += 1;
    journal(identifier);
}

void MemoryTree::setCapabilities(const std::string& identifier, ItemCapabilities capabilities) {
    std::lock_guard lock(mutex_);
    auto& node = nodes_.at(identifier);
    node.capabilities = capabilities;
    node.metadataGeneration += 1;
    journal(identifier);
}

void MemoryTree::rename(const std::string& identifier, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& node = nodes_.at(identifier);
    node.name = name;
    node.metadataGeneration += 1;
    journal(identifier);
}

void MemoryTree::move(const std::string& identifier, const std::string& parent) {
    std::lock_guard lock(mutex_);
    auto& node = nodes_.at(identifier);
    node.parent = parent;
    node.metadataGeneration += 1;
    journal(identifier);
}

void MemoryTree::remove(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    for (const auto& each : subtree(identifier)) {
        nodes_.erase(each);
        journal(each);
    }
}

std::vector<std::string> MemoryTree::subtree(const std::string& identifier) const {
    std::vector<std::string> all{identifier};
    for (size_t next = 0; next < all.size(); ++next) {
        for (const auto& [key, node] : nodes_) {
            if (node.parent == all[next] && key != rootKey) {
                all.push_back(key);
            }
        }
    }
    return all;
}

void MemoryTree::journal(const std::string& identifier) {
    journal_.emplace_back(++generation_, identifier);
}

std::optional<MemoryNode> MemoryTree::node(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(identifier);
    return it == nodes_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<MemoryNode> MemoryTree::childNamed(const std::string& parent, const std::string& name) const {
    for (auto& child : children(parent)) {
        if (child.name == name) {
            return child;
        }
    }
    return std::nullopt;
}

std::vector<MemoryNode> MemoryTree::children(const std::string& parent) const {
    std::lock_guard lock(mutex_);
    std::vector<MemoryNode> found;
    for (const auto& [key, node] : nodes_) {
        if (node.parent == parent && key != rootKey) {
            found.push_back(node);
        }
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return found;
}

std::vector<MemoryNode> MemoryTree::all() const {
    std::lock_guard lock(mutex_);
    std::vector<MemoryNode> found;
    for (const auto& [key, node] : nodes_) {
        if (key != rootKey) {
            found.push_back(node);
        }
    }
    return found;
}

std::uint64_t MemoryTree::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<MemoryTree::Changes> MemoryTree::changesSince(std::uint64_t generation, size_t limit) const {
    std::lock_guard lock(mutex_);
    if (generation < oldestValidAnchor_) {
        return std::nullopt;
    }
    Changes changes;
    changes.upTo = generation;
    std::set<std::string> seen;
    for (const auto& [entry, identifier] : journal_) {
        if (entry <= generation) {
            continue;
        }
        if (seen.size() == limit && !seen.contains(identifier)) {
            changes.moreComing = true;
            break;
        }
        changes.upTo = entry;
        seen.insert(identifier);
    }
    for (const auto& identifier : seen) {
        auto it = nodes_.find(identifier);
        if (it == nodes_.end()) {
            changes.deleted.push_back(identifier);
        } else {
            changes.updated.push_back(it->second);
        }
    }
    return changes;
}

void MemoryTree::expireAnchors() {
    std::lock_guard lock(mutex_);
    oldestValidAnchor_ = ++generation_;
}

} // namespace fileprovider_test

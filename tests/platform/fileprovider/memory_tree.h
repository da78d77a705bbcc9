#pragma once

#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_capabilities.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fileprovider_test {

using platform::fileprovider::ItemCapabilities;

struct MemoryNode {
    std::string identifier;
    std::string parent;
    std::string name;
    bool isFolder = false;
    std::string contents;
    std::uint64_t contentGeneration = 1;
    std::uint64_t metadataGeneration = 1;
    ItemCapabilities capabilities = platform::fileprovider::ItemSnapshot::defaultCapabilities();
};

// The "server" side of the test extension: a tree of folders and files with a change journal.
// Identifiers are "root" and "n1", "n2", ...; an anchor is the journal generation as text.
class MemoryTree {
public:
    static constexpr const char* rootKey = "root";

    MemoryTree();

    std::string addFolder(const std::string& parent, const std::string& name);
    std::string addFile(const std::string& parent, const std::string& name, const std::string& contents);
    void setContents(const std::string& identifier, const std::string& contents);
    void setCapabilities(const std::string& identifier, ItemCapabilities capabilities);
    void rename(const std::string& identifier, const std::string& name);
    void move(const std::string& identifier, const std::string& parent);
    // Removes the node and everything below it.
    void remove(const std::string& identifier);

    std::optional<MemoryNode> node(const std::string& identifier) const;
    std::optional<MemoryNode> childNamed(const std::string& parent, const std::string& name) const;
    std::vector<MemoryNode> children(const std::string& parent) const;
    std::vector<MemoryNode> all() const;

    struct Changes {
        std::vector<MemoryNode> updated;
        std::vector<std::string> deleted;
        std::uint64_t upTo = 0;
        bool moreComing = false;
    };
    std::uint64_t generation() const;
    // None when the anchor expired.
    std::optional<Changes> changesSince(std::uint64_t generation, size_t limit) const;
    // Every anchor handed out so far expires.
    void expireAnchors();

private:
    std::string add(const std::string& parent, const std::string& name, bool isFolder,
                    const std::string& contents);
    void journal(const std::string& identifier);
    std::vector<std::string> subtree(const std::string& identifier) const;

    mutable std::mutex mutex_;
    std::map<std::string, MemoryNode> nodes_;
    std::uint64_t nextIdentifier_ = 1;
    std::uint64_t generation_ = 0;
    std::uint64_t oldestValidAnchor_ = 0;
    std::vector<std::pair<std::uint64_t, std::string>> journal_;
};

} // namespace fileprovider_test

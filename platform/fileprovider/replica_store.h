#pragma once

#include "platform/fileprovider/replica_item.h"
#include "platform/fileprovider/sync_anchor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

// The on-disk part of one domain's replica, in its store folder (0700):
//   replica.json   the items and the sync anchor, replaced atomically (0600)
//   contents/      one file per item whose contents are here (0600), named by the store
//   tmp/           the domain's temporary directory, emptied when the store opens
class ReplicaStore {
public:
    struct State {
        std::optional<SyncAnchor> anchor;
        std::vector<ReplicaItem> items;
    };

    // Creates the folders that are missing.
    explicit ReplicaStore(std::filesystem::path folder);

    // A missing or undecodable file reads as an empty state (undecodable ones with a log line).
    State load() const;
    static State load(const std::filesystem::path& folder);
    // Throws std::filesystem::filesystem_error when the file cannot be written.
    void save(const State& state) const;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path temporaryFolder() const { return folder_ / "tmp"; }
    std::filesystem::path contentPath(const std::string& contentFile) const;
    static std::filesystem::path contentPath(const std::filesystem::path& folder,
                                             const std::string& contentFile);

    // An empty content file (0600) with a fresh name, answered by that name.
    std::string makeContentFile() const;
    // Moves a file into the store under a fresh name; copies when it lies on another file system.
    std::string adoptContentFile(const std::filesystem::path& file) const;
    void removeContentFile(const std::string& contentFile) const;

private:
    std::filesystem::path folder_;
};

} // namespace platform::fileprovider

#pragma once

#include "platform/fileprovider/content_policy.h"
#include "platform/fileprovider/content_type.h"
#include "platform/fileprovider/item_capabilities.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/replica_item.h"
#include "platform/foundation/instant.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

enum class SyncState {
    synced,
    // Local changes wait for the extension (they are sent again on the next working-set signal).
    pending,
    // The extension refused to sync the item; it stays local.
    excluded,
};

// One item as the file-system-shaped operations report it: everything a stat answers.
struct ReplicaEntry {
    // Stable across restarts of the host: the inode number of a mount.
    ItemId id = noItem;
    ItemIdentifier identifier;
    std::string filename;
    bool isFolder = false;
    // Known before the contents are here (the item's size as the extension reports it).
    std::int64_t size = 0;
    // Permission bits: read and write for the user as the item's capabilities allow (0600 and 0700
    // at most), never for anyone else.
    std::uint32_t mode = 0;
    std::optional<foundation::Instant> creationDate;
    std::optional<foundation::Instant> contentModificationDate;
    ItemCapabilities capabilities;
    const ContentType* contentType = nullptr;
    ContentPolicy contentPolicy = ContentPolicy::inherited;
    bool isMaterialised = false;
    SyncState syncState = SyncState::synced;

    // The modification date, else the creation date, else the epoch.
    foundation::Instant modificationTime() const {
        return contentModificationDate.value_or(creationDate.value_or(foundation::Instant{}));
    }
};

// The file system's numbers, for statfs.
struct ReplicaStatistics {
    std::uint64_t blockSize = 0;
    std::uint64_t totalBlocks = 0;
    std::uint64_t freeBlocks = 0;
    std::uint64_t availableBlocks = 0;
    std::uint64_t files = 0;
    std::uint64_t freeFiles = 0;
    std::uint64_t nameMaximum = longestPathComponent;
};

// What a remote change (or an extension's answer) did to what a mount may have cached.
struct ReplicaChange {
    enum class Kind {
        // The item's contents changed: cached pages of it are stale.
        contents,
        // Its size, dates or permissions changed.
        attributes,
        // A name in `parent` appeared, went or now names another item.
        name,
    };
    Kind kind;
    ItemId item = noItem;
    ItemId parent = noItem;
    std::string name;
};

// Called without any lock of the replica held, on the thread that applied the changes.
using ReplicaChangeListener = std::function<void(const std::vector<ReplicaChange>& changes)>;

struct OpenMode {
    bool write = false;
    // Empties the file first; a dataless file is then not fetched.
    bool truncate = false;
};

} // namespace platform::fileprovider

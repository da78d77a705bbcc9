#pragma once

#include "platform/fileprovider/replica_item.h"
#include "platform/fileprovider/sync_anchor.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class SqliteDatabase;
class SqliteStatement;

// The on-disk part of one domain's replica, in its store folder (0700):
//   replica.db     SQLite (WAL): one row per item, the sync anchor, the next item number (0600)
//   contents/      one file per item whose contents are here (0600), named by the store
//   tmp/           the domain's temporary directory, emptied when the store opens
//
// Every change is one short transaction. Opening the store puts it in order after a crash: temporaries
// are removed, items whose parent chain does not reach the root are refused with a log line, records and
// content files are made consistent, and content files that no record names are removed.
//
// Lock order: mutex_ before nothing; the checkpointer's checkpointMutex_ is taken alone.
class ReplicaStore {
public:
    struct State {
        std::optional<SyncAnchor> anchor;
        std::vector<ReplicaItem> items;
        ItemId nextId = rootItem + 1;
    };

    // What one transaction writes: removals first, then the rows.
    struct Changes {
        std::vector<ItemId> removed;
        std::vector<const ReplicaItem*> written;
        std::optional<std::optional<SyncAnchor>> anchor;
        std::optional<ItemId> nextId;

        bool empty() const { return removed.empty() && written.empty() && !anchor && !nextId; }
    };

    static constexpr std::int64_t schemaVersion = 2;

    // Opens or creates the store. Throws when the database cannot be opened or is of a newer schema.
    explicit ReplicaStore(std::filesystem::path folder);
    ~ReplicaStore();
    ReplicaStore(const ReplicaStore&) = delete;
    ReplicaStore& operator=(const ReplicaStore&) = delete;

    // The state read when the store opened; answered once.
    State takeLoaded();
    // Opens the store in the folder and answers its state.
    static State load(const std::filesystem::path& folder);

    // One transaction; throws when it cannot be written (nothing of it is then written).
    void commit(const Changes& changes);
    // Every change committed so far survives a loss of power once this returns.
    void makeDurable();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path temporaryFolder() const { return temporaryFolder(folder_); }
    // The domain's temporary directory, where the extension writes downloads for the host.
    static std::filesystem::path temporaryFolder(const std::filesystem::path& storeFolder) {
        return storeFolder / "tmp";
    }
    std::filesystem::path contentPath(const std::string& contentFile) const;
    static std::filesystem::path contentPath(const std::filesystem::path& folder,
                                             const std::string& contentFile);
    static bool isContentFileName(std::string_view name);

    // A fresh name for a content file; the file is made by `createContentFile` once a record names it.
    static std::string newContentFileName();
    // An empty content file (0600) under the name; an existing one is left as it is.
    void createContentFile(const std::string& contentFile) const;
    // Moves a file into the store under a fresh name (copies when it lies on another file system) and
    // syncs the folder; refuses anything but a regular file.
    std::string adoptContentFile(const std::filesystem::path& file) const;
    // A copy of a content file under a fresh name.
    std::string copyContentFile(const std::string& contentFile) const;
    void removeContentFile(const std::string& contentFile) const;
    void syncContentFolder() const;

private:
    void openDatabase();
    void createSchema();
    void readRows();
    void putInOrder();
    void writeRow(const ReplicaItem& item);
    void checkpointLoop();

    std::filesystem::path folder_;
    State loaded_;
    mutable std::mutex mutex_;
    std::unique_ptr<SqliteDatabase> database_;
    std::unique_ptr<SqliteStatement> writeStatement_;
    std::unique_ptr<SqliteStatement> removeStatement_;
    std::size_t uncheckpointed_ = 0;

    // Checkpoints run on a connection and a thread of their own, so that a commit never waits for
    // the database file to be written and synced.
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWanted_;
    bool checkpointPending_ = false;
    bool stopping_ = false;
    std::unique_ptr<SqliteDatabase> checkpointer_;
    std::thread checkpointThread_;
};

} // namespace platform::fileprovider

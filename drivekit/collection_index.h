#pragma once

#include "drivekit/drive_entry.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drivekit {

// The extension's memory of one domain: every entry seen with the collection it lies in, the collections
// listed in full with their children's keys, the change cursor, the collections to list again ("dirty")
// and the keys kept downloaded ("pinned"). Every public operation holds one mutex from start to end,
// the save included, so operations never interleave. Every change rewrites the whole file atomically;
// nothing fails: an unreadable file loads as an empty index and a failed save is retried by the next one.
class CollectionIndex {
public:
    class Record {
    public:
        // Key of the collection in which the entry was last seen or placed.
        std::string parent;
        DriveEntry entry;

    private:
        friend class CollectionIndex;
        Record(std::string parent, DriveEntry entry) : parent(std::move(parent)), entry(std::move(entry)) {}
    };

    // Without a file the index lives in memory only.
    explicit CollectionIndex(std::optional<std::filesystem::path> file);

    const std::optional<std::filesystem::path>& file() const { return file_; }

    std::optional<std::string> cursor() const;
    // Writes only when the value changes.
    void setCursor(std::optional<std::string> cursor);

    std::optional<Record> record(const std::string& key) const;
    bool isListed(const std::string& collection) const;
    std::vector<std::string> listedCollections() const;

    // Takes the children as the collection's full listing; answers the keys that left it, sorted.
    // Vanished children still recorded here are forgotten with everything listed beneath them.
    std::vector<std::string> listed(const std::string& collection, const std::vector<DriveEntry>& children);
    // What `listed` would answer, changing nothing.
    std::vector<std::string> removed(const std::string& collection,
                                     const std::vector<DriveEntry>& children) const;
    // The end of a full re-enumeration in one write: every listing, the handled dirty keys, the new cursor
    // (none keeps the stored one).
    void commit(const std::map<std::string, std::vector<DriveEntry>>& listings,
                const std::vector<std::string>& handledDirty, std::optional<std::string> cursor);

    // After a create, change, rename or move.
    void remember(const DriveEntry& entry, const std::string& parent);
    // Forgets the entry and everything listed beneath it.
    void forget(const std::string& key);

    void markDirty(const std::string& collection);
    std::vector<std::string> dirty() const;
    std::vector<std::string> takeDirty();

    std::set<std::string> pinned() const;
    void setPinned(const std::vector<std::string>& keys, bool keep);

    // Drops the cursor.
    void expire();
    // Drops everything but the pinned keys.
    void reset();

private:
    struct Snapshot {
        std::optional<std::string> cursor;
        std::unordered_map<std::string, Record> records;
        std::map<std::string, std::vector<std::string>, std::less<>> listed;
        // None (as in files written before they existed) reads and works as empty but is not written.
        std::optional<std::vector<std::string>> dirty;
        std::optional<std::vector<std::string>> pinned;

        class Reader;
        class Writer;

        static Snapshot empty();
        // Throws DecodingError.
        static Snapshot decode(std::string_view bytes);
        // `sizeHint`: the size of the last snapshot written or read, so the text is allocated once.
        std::string encode(std::size_t sizeHint) const;
    };

    std::vector<std::string> applyListing(const std::string& collection,
                                          const std::vector<DriveEntry>& children);
    void forgetSubtree(const std::string& key);
    void removeFromListing(const std::string& collection, const std::string& key);
    void save();

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    Snapshot snapshot_;
    std::size_t snapshotSize_ = 0;
};

} // namespace drivekit

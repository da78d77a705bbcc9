#pragma once

#include "testserver/change_log.h"
#include "testserver/content_store.h"
#include "testserver/drive_node.h"
#include "testserver/drive_settings.h"
#include "testserver/refusal.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// The drive state the sync API answers.
struct DriveStateSnapshot {
    std::string cursor;
    DriveNode root;
    std::vector<DriveNode> children;
};

// One page of a collection listing.
struct ChildrenSlice {
    DriveNode node;
    std::vector<DriveNode> children;
    std::int64_t lastPage = 1;
    std::int64_t total = 0;
};

// An in-memory drive of collections and files, safe to use from the server's threads and a test at once.
// Operations a client can ask for throw Refusal as the server refuses them; the seeding and inspection
// calls a test makes skip the rules a client is held to (flags, name clashes, idempotency), and throw
// Refusal 404 for an unknown key. Every change to a collection's children, and to a child's content or
// flags, is recorded in the change feed under that collection's key.
class FakeDrive {
public:
    static constexpr const char* rootKey = "root";

    explicit FakeDrive(const ContentStore& store);

    DriveSettings settings() const;
    void configure(DriveSettings settings);

    // Seeding. Keys are chosen by the drive unless given.
    std::string addFolder(const std::string& parent, const std::string& name,
                          std::optional<std::string> key = std::nullopt);
    std::string addFile(const std::string& parent, const std::string& name, std::string_view content,
                        std::optional<std::string> key = std::nullopt);
    std::string addFileFrom(const std::string& parent, const std::string& name,
                            const std::filesystem::path& contentFile,
                            std::optional<std::string> key = std::nullopt);
    void setKind(const std::string& key, const std::string& kind);
    void setReadOnly(const std::string& key, bool readOnly);
    void setFixed(const std::string& key, bool fixed);
    void setCanContain(const std::string& key, bool canContain);
    // Any instant, such as the far "never" dates some systems keep.
    void setModifiedAt(const std::string& key, platform::foundation::Instant modifiedAt);
    // Changes a file's content on the server's side: new etag, next version, recorded as a change.
    void touch(const std::string& key, std::string_view content);
    void rename(const std::string& key, const std::string& name);
    void remove(const std::string& key); // with everything below it
    // Cursors handed out so far answer resync_required from now on.
    void expireCursors();
    // Deleting the key through the sync API is refused with this answer.
    void refuseDeletion(const std::string& key, int status, const std::string& code,
                        const std::string& message);

    // Inspection.
    std::optional<DriveNode> find(const std::string& key) const;
    std::optional<DriveNode> findPath(const std::vector<std::string>& names) const; // {} is the root
    std::vector<DriveNode> list(const std::string& key) const;
    std::string readContent(const std::string& key) const;
    // Every entry below the root by its path of names joined with "/": a file's content, none for a
    // collection. Reads every file whole, so it suits small drives.
    std::map<std::string, std::optional<std::string>> tree() const;
    std::string cursor() const;

    // What the sync API asks of the drive.
    DriveStateSnapshot state() const;
    ChildrenSlice children(const std::string& key, std::int64_t page, std::int64_t perPage) const;
    DriveNode item(const std::string& key) const;
    std::optional<DriveNode> idempotentResult(const std::string& idempotencyKey) const;
    void checkCanCreateIn(const std::string& parent) const;
    void checkCanReplace(const std::string& key) const;
    DriveNode createFolder(const std::string& parent, const std::string& name,
                           const std::optional<std::string>& idempotencyKey);
    DriveNode createFile(const std::string& parent, const std::string& name, ContentRef content,
                         const std::optional<std::string>& idempotencyKey);
    // `expectedEtag` none or "*" matches any etag.
    DriveNode replaceContent(const std::string& key, ContentRef content,
                             const std::optional<std::string>& expectedEtag);
    DriveNode update(const std::string& key, const std::optional<std::string>& name,
                     const std::optional<std::string>& parent);
    void deleteItem(const std::string& key);
    ChangesPage changes(const std::string& cursor) const;

private:
    DriveNode& node(const std::string& key);
    const DriveNode& node(const std::string& key) const;
    DriveNode& collection(const std::string& key);
    std::string newKey(const std::optional<std::string>& wanted);
    std::string newEtag();
    DriveNode& insert(DriveNode node);
    DriveNode& insertFile(const std::string& parent, const std::string& name, ContentRef content,
                          const std::optional<std::string>& key);
    void setContent(DriveNode& file, ContentRef content);
    // True when `inner` is the node of `outerKey` or lies below it.
    bool isWithin(const DriveNode& inner, const std::string& outerKey) const;
    void checkWritable(const DriveNode& node) const;
    void checkAccepts(const DriveNode& collection) const;
    void checkNameFree(const DriveNode& collection, const std::string& name, const std::string& except) const;
    void detach(DriveNode& node);
    void eraseTree(const std::string& key);
    void recordChangeOf(const DriveNode& node);
    DriveNode remember(const std::optional<std::string>& idempotencyKey, const DriveNode& node);
    void collectTree(const DriveNode& collection, const std::string& prefix,
                     std::map<std::string, std::optional<std::string>>& tree) const;

    mutable std::mutex mutex_;
    const ContentStore& store_;
    DriveSettings settings_;
    std::map<std::string, DriveNode> nodes_;
    ChangeLog changes_;
    mutable std::uint64_t endlessFeedRounds_ = 0;
    std::map<std::string, DriveNode> idempotent_;
    std::map<std::string, Refusal> deletionRefusals_;
    std::uint64_t nextKey_ = 1;
    std::uint64_t nextEtag_ = 1;
};

} // namespace testserver

/*
 * Keeps a domain's item table in an SQLite database with a write-ahead log, and the items'
 * contents as randomly named files in a folder beside it. Construction recovers from the last run:
 * it empties the temporary folder, opens or upgrades the database, loads the rows and makes rows
 * and files agree, after which takeLoaded() hands the state over. From then on commit() writes
 * each batch of changes in one transaction under mutex_. Every 256th batch wakes a background
 * thread that checkpoints the log over a second connection, which checkpointMutex_ guards.
 */
#include "platform/fileprovider/replica_store.h"

#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/sqlite_database.h"
#include "platform/foundation/files.h"
#include "platform/foundation/secure_random.h"
#include "platform/foundation/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using foundation::Instant;
using foundation::UniqueFd;

constexpr const char* databaseName = "replica.db";
// Commits between two checkpoints made in the background.
constexpr std::size_t checkpointEvery = 256;

// Bits of the flags column. They are stored on disk, so a bit must keep its meaning once rows
// exist; no flag here takes the value 4. A listed folder that waits for its deletion is stored as
// 1 + 2 + 32 = 35.
constexpr std::int64_t isFolderFlag = 1 << 0;
constexpr std::int64_t listedFlag = 1 << 1;
constexpr std::int64_t isNewFlag = 1 << 3;
constexpr std::int64_t createAttemptedFlag = 1 << 4;
constexpr std::int64_t deletePendingFlag = 1 << 5;
constexpr std::int64_t excludedFlag = 1 << 6;
constexpr std::int64_t uploadAttemptedFlag = 1 << 7;

// writeItem inserts without naming columns, so the column order here must match its numbered
// parameters. ALTER TABLE adds a column at the end, which is where localModificationDate stands,
// so new and upgraded tables have the same order.
constexpr const char* schema = R"(
CREATE TABLE items (
    id INTEGER PRIMARY KEY,
    parent INTEGER NOT NULL,
    identifier BLOB NOT NULL UNIQUE,
    filename BLOB NOT NULL,
    contentType BLOB NOT NULL,
    capabilities INTEGER NOT NULL,
    contentVersion BLOB NOT NULL,
    metadataVersion BLOB NOT NULL,
    documentSize INTEGER,
    creationDate INTEGER,
    modificationDate INTEGER,
    contentFile BLOB,
    uploadedFile BLOB,
    pendingFields INTEGER NOT NULL,
    contentPolicy INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    localModificationDate INTEGER
);
CREATE TABLE state (name TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID;
)";

// readRows() takes these columns by position, counted from 0, while writeItem counts from 1: flags
// is column 15 here and ?16 there.
constexpr const char* selectItems =
    "SELECT id, parent, identifier, filename, contentType, capabilities, contentVersion, metadataVersion, "
    "documentSize, creationDate, modificationDate, contentFile, uploadedFile, pendingFields, contentPolicy, "
    "flags, localModificationDate FROM items";

// Only a conflict on id turns into an update, so an item keeps its row when its identifier
// changes. An identifier that another id already holds still fails on the UNIQUE constraint.
constexpr const char* writeItem =
    "INSERT INTO items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
    "ON CONFLICT(id) DO UPDATE SET parent = ?2, identifier = ?3, filename = ?4, contentType = ?5, "
    "capabilities = ?6, contentVersion = ?7, metadataVersion = ?8, documentSize = ?9, creationDate = ?10, "
    "modificationDate = ?11, contentFile = ?12, uploadedFile = ?13, pendingFields = ?14, contentPolicy = "
    "?15, flags = ?16, localModificationDate = ?17";

// What each older schema lacks, added in place so that every row is kept.
constexpr const char* fromSchema1 = "ALTER TABLE items ADD COLUMN localModificationDate INTEGER";

std::int64_t flagsOf(const ReplicaItem& item) {
    std::int64_t flags = 0;
    flags |= item.isFolder ? isFolderFlag : 0;
    flags |= item.listed ? listedFlag : 0;
    flags |= item.isNew ? isNewFlag : 0;
    flags |= item.createAttempted ? createAttemptedFlag : 0;
    flags |= item.uploadAttempted ? uploadAttemptedFlag : 0;
    flags |= item.deletePending ? deletePendingFlag : 0;
    flags |= item.excluded ? excludedFlag : 0;
    return flags;
}

void setFlags(ReplicaItem& item, std::int64_t flags) {
    item.isFolder = flags & isFolderFlag;
    item.listed = flags & listedFlag;
    item.isNew = flags & isNewFlag;
    item.createAttempted = flags & createAttemptedFlag;
    item.uploadAttempted = flags & uploadAttemptedFlag;
    item.deletePending = flags & deletePendingFlag;
    item.excluded = flags & excludedFlag;
}

// A missing date stays NULL; stored as 0 it would come back as the epoch.
std::optional<std::int64_t> nanoseconds(const std::optional<Instant>& instant) {
    return instant ? std::optional(foundation::clampedNanosecondsSinceEpoch(*instant)) : std::nullopt;
}

std::optional<Instant> instantFrom(std::optional<std::int64_t> nanoseconds) {
    return nanoseconds ? std::optional(Instant(std::chrono::nanoseconds(*nanoseconds))) : std::nullopt;
}

// A number outside 0 to 3, such as 4 or -1, loads as inherited instead of failing the whole load.
ContentPolicy policyFrom(std::int64_t value) {
    return value >= 0 && value <= 3 ? static_cast<ContentPolicy>(value) : ContentPolicy::inherited;
}

// Syncing the directory is what makes names created in it or moved into it last through a loss of
// power; syncing a file does not promise that for its entry.
void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
        files::throwErrno("cannot sync folder", folder, errno);
    }
}

} // namespace

ReplicaStore::ReplicaStore(fs::path folder) : folder_(std::move(folder)) {
    files::createDirectories(folder_ / "contents", 0700);
    files::createDirectories(temporaryFolder(), 0700);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporaryFolder(), ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
    // The order matters: openDatabase() makes the table that readRows() selects from, and
    // putInOrder() corrects what readRows() loaded. The thread starts last because it uses
    // checkpointer_ without a null check.
    openDatabase();
    readRows();
    putInOrder();
    checkpointer_ = std::make_unique<SqliteDatabase>(folder_ / databaseName);
    checkpointer_->execute("PRAGMA busy_timeout = 60000");
    checkpointThread_ = std::thread([this] { checkpointLoop(); });
}

ReplicaStore::~ReplicaStore() {
    {
        // Setting the flag under the mutex keeps the loop from missing it between testing its
        // condition and going to sleep. The join below keeps the members the loop uses alive until
        // it has returned.
        std::lock_guard lock(checkpointMutex_);
        stopping_ = true;
    }
    checkpointWanted_.notify_all();
    if (checkpointThread_.joinable()) {
        checkpointThread_.join();
    }
}

// Moves the state out, so only the first call gets it.
ReplicaStore::State ReplicaStore::takeLoaded() {
    return std::move(loaded_);
}

// Runs the whole constructor, so a load also creates missing folders, empties the temporary
// folder, upgrades an older schema and writes repairs to disk.
ReplicaStore::State ReplicaStore::load(const fs::path& folder) {
    return ReplicaStore(folder).takeLoaded();
}

void ReplicaStore::openDatabase() {
    database_ = std::make_unique<SqliteDatabase>(folder_ / databaseName);
    // Two connections work on this database, so a statement that finds it locked keeps trying for
    // up to 60 seconds before it fails.
    database_->execute("PRAGMA busy_timeout = 60000");
    database_->execute("PRAGMA journal_mode = WAL");
    // Durable against a killed process at every commit; makeDurable() syncs for a loss of power.
    database_->execute("PRAGMA synchronous = NORMAL");
    // SQLite would otherwise checkpoint inside whichever commit finds the log long enough; that
    // work is left to checkpointLoop().
    database_->execute("PRAGMA wal_autocheckpoint = 0");
    std::int64_t version = database_->userVersion();
    if (version > schemaVersion) {
        throw SqliteError(0, "the replica was written by a newer version (schema " + std::to_string(version) +
                                 ")");
    }
    // A database file just created reports version 0. The tables and the version number are
    // written in one transaction, so a crash leaves both or neither.
    if (version == 0) {
        SqliteTransaction transaction(*database_);
        createSchema();
        database_->execute("PRAGMA user_version = " + std::to_string(schemaVersion));
        transaction.commit();
    } else if (version < schemaVersion) {
        // Column and version change together. A crash between them would otherwise leave the old
        // number, and the next start would fail on adding a column that exists.
        SqliteTransaction transaction(*database_);
        database_->execute(fromSchema1);
        database_->execute("PRAGMA user_version = " + std::to_string(schemaVersion));
        transaction.commit();
        hostLog().notice("replica store upgraded from schema %ld", version);
    }
}

void ReplicaStore::createSchema() {
    database_->execute(schema);
}

void ReplicaStore::readRows() {
    auto anchorRow = database_->prepare("SELECT value FROM state WHERE name = 'anchor'");
    if (anchorRow.step()) {
        loaded_.anchor = SyncAnchor{std::string(anchorRow.bytes(0))};
    }
    auto nextRow = database_->prepare("SELECT value FROM state WHERE name = 'nextId'");
    if (nextRow.step()) {
        // New numbers start after the root's, so a stored 0 or 1 becomes 2.
        loaded_.nextId = ItemId(std::max<std::int64_t>(nextRow.integer(0), rootItem + 1));
    }
    auto count = database_->prepare("SELECT count(*) FROM items");
    loaded_.items.reserve(count.step() ? std::size_t(count.integer(0)) : 0);
    auto rows = database_->prepare(selectItems);
    // Few distinct types, looked up without making a text of each row's.
    std::vector<std::pair<std::string, const ContentType*>> types;
    while (rows.step()) {
        ReplicaItem& item = loaded_.items.emplace_back();
        item.id = ItemId(rows.integer(0));
        item.parent = ItemId(rows.integer(1));
        item.identifier.rawValue = rows.bytes(2);
        item.filename = rows.bytes(3);
        // Set before the type lookup below, which needs isFolder to pick the generic type for an
        // unknown identifier.
        setFlags(item, rows.integer(15));
        std::string_view type = rows.bytes(4);
        auto known =
            std::find_if(types.begin(), types.end(), [&](const auto& entry) { return entry.first == type; });
        if (known == types.end()) {
            known = types.emplace(types.end(), std::string(type), internedContentType(type, item.isFolder));
        }
        item.contentType = known->second;
        item.capabilities = ItemCapabilities(std::uint64_t(rows.integer(5)));
        item.version.contentVersion = rows.bytes(6);
        item.version.metadataVersion = rows.bytes(7);
        item.documentSize = rows.optionalInteger(8);
        item.creationDate = instantFrom(rows.optionalInteger(9));
        item.contentModificationDate = instantFrom(rows.optionalInteger(10));
        item.contentFile = rows.bytes(11);
        item.uploadedFile = rows.bytes(12);
        item.pendingFields = ItemFields(std::uint64_t(rows.integer(13)));
        item.contentPolicy = policyFrom(rows.integer(14));
        if (auto local = rows.optionalInteger(16)) {
            item.localModificationDate = Instant(std::chrono::nanoseconds(*local));
        }
        // Keeps nextId above every number read, even when the stored one lags: with 5 stored and
        // an item 9 it becomes 10. A number given out twice would overwrite the first item's row.
        loaded_.nextId = std::max(loaded_.nextId, item.id + 1);
    }
}

// Refuses what cannot be shown and makes every record agree with the content folder, in one transaction.
void ReplicaStore::putInOrder() {
    auto& items = loaded_.items;
    // Children found by their parent's number in a sorted list, walked from the root's number
    // (whether or not the root's own record is here yet).
    std::vector<std::pair<ItemId, std::uint32_t>> byParent;
    byParent.reserve(items.size());
    std::vector<bool> reached(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ReplicaItem& item = items[i];
        bool isRoot = item.identifier == ItemIdentifier::rootContainer;
        // Skips a record that carries only one of the root's two marks, such as the root's
        // identifier under number 7. A skipped record stays unreached and is removed below.
        if (isRoot != (item.id == rootItem) || isSystemContainer(item.identifier)) {
            continue;
        }
        if (isRoot) {
            reached[i] = true;
        } else {
            byParent.emplace_back(item.parent, std::uint32_t(i));
        }
    }
    std::sort(byParent.begin(), byParent.end());
    std::vector<ItemId> walk{rootItem};
    while (!walk.empty()) {
        ItemId folder = walk.back();
        walk.pop_back();
        // Index 0 sorts no later than any child of the folder, so the search lands on the first
        // one. With (1,2), (1,5), (4,3) and folder 1, the loop takes the records 2 and 5 and stops
        // at parent 4.
        auto first =
            std::lower_bound(byParent.begin(), byParent.end(), std::pair<ItemId, std::uint32_t>{folder, 0});
        for (auto child = first; child != byParent.end() && child->first == folder; ++child) {
            // Records whose parents form a loop never hang below the root, so they are not pushed
            // and the walk still ends.
            if (!reached[child->second]) {
                reached[child->second] = true;
                walk.push_back(items[child->second].id);
            }
        }
    }

    // Listed once, before the repairs: files created below are not in this set, so the cleanup
    // that goes through it cannot delete them.
    std::unordered_set<std::string> present;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder_ / "contents", ignored)) {
        present.insert(entry.path().filename().string());
    }

    Changes changes;
    std::unordered_set<std::string> named;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ReplicaItem& item = items[i];
        if (!reached[i]) {
            hostLog().error("refused item %{public}s: its parent chain does not reach the root",
                            printableName(item.identifier.rawValue));
            // The record's file names are not added to named, so the cleanup below deletes those
            // files too unless another record names them.
            changes.removed.push_back(item.id);
            continue;
        }
        bool changed = false;
        if (item.id == rootItem && (item.isNew || item.deletePending || !item.isFolder)) {
            hostLog().error(
                "the root was recorded as a new, deleted or non-folder item; it is none of these");
            item.isNew = item.deletePending = item.createAttempted = false;
            item.isFolder = true;
            changed = true;
        }
        // The name becomes part of a path, so only the form isContentFileName() accepts is kept;
        // something like ../x would lead out of the contents folder.
        if (!item.contentFile.empty() && (!isContentFileName(item.contentFile) || item.isFolder)) {
            hostLog().error("refused content file name of %{public}s", printableName(item.filename));
            item.contentFile.clear();
            changed = true;
        }
        if (!item.contentFile.empty() && !present.contains(item.contentFile)) {
            if (item.isNew || item.excluded) {
                // Recorded before the file was made: the file is new and empty.
                createContentFile(item.contentFile);
                item.documentSize = 0;
            } else {
                // An empty name tells hasCurrentContents() that the contents are not here.
                item.contentFile.clear();
            }
            changed = true;
        }
        // Comes after the check for a missing file, which may just have cleared the name. Only the
        // contents field is dropped; other pending fields, such as a new name, still wait.
        if (item.contentFile.empty() && item.pendingFields.contains(ItemFields::contents)) {
            hostLog().error("%{public}s had pending contents without a content file; they are dropped",
                            printableName(item.filename));
            item.pendingFields -= ItemFields::contents;
            changed = true;
        }
        // hasLocalContents() counts new and excluded files as having their contents here, so one
        // whose name was refused above gets an empty file under a fresh name.
        if (item.contentFile.empty() && !item.isFolder && (item.isNew || item.excluded)) {
            item.contentFile = newContentFileName();
            createContentFile(item.contentFile);
            item.documentSize = 0;
            changed = true;
        }
        if (!item.contentFile.empty() && item.hasLocalContents()) {
            // Writes after the last commit of the record are in the file, not in the record.
            std::error_code unknown;
            auto size = fs::file_size(contentPath(item.contentFile), unknown);
            // A record of 10 bytes beside a file of 25 becomes 25; when the size cannot be read,
            // the recorded one stays.
            if (!unknown && item.documentSize != std::int64_t(size)) {
                item.documentSize = std::int64_t(size);
                changed = true;
            }
        }
        if (!item.uploadedFile.empty() &&
            (!isContentFileName(item.uploadedFile) || !present.contains(item.uploadedFile))) {
            item.uploadedFile.clear();
            changed = true;
        }
        // Names are collected after the repairs, so a name that was cleared no longer protects its
        // file.
        if (!item.contentFile.empty()) {
            named.insert(item.contentFile);
        }
        if (!item.uploadedFile.empty()) {
            named.insert(item.uploadedFile);
        }
        if (changed) {
            changes.written.push_back(&item);
        }
    }
    // Deletes files no record names, for instance one adopted just before a crash that came ahead
    // of the commit of its record.
    for (const auto& name : present) {
        if (!named.contains(name)) {
            fs::remove(folder_ / "contents" / name, ignored);
        }
    }
    // The changes hold pointers into items, so they must be committed before the records are moved
    // below.
    if (!changes.empty()) {
        commit(changes);
    }
    // Closes the gaps in place and keeps the order: with reached 1, 0, 1 the record at 2 moves to
    // 1 and two remain. A record is not moved onto itself.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (reached[i]) {
            if (keep != i) {
                items[keep] = std::move(items[i]);
            }
            ++keep;
        }
    }
    items.resize(keep);
}

void ReplicaStore::writeRow(const ReplicaItem& item) {
    // Prepared at the first row and used again for later ones. commit() calls this with mutex_
    // held and its transaction open.
    if (!writeStatement_) {
        writeStatement_ = std::make_unique<SqliteStatement>(database_->handle(), writeItem);
    }
    SqliteStatement& statement = *writeStatement_;
    // type() answers a generic type when the item has no pointer, so the NOT NULL column still
    // gets a value.
    statement.bind(1, std::int64_t(item.id))
        .bind(2, std::int64_t(item.parent))
        .bind(3, item.identifier.rawValue)
        .bind(4, item.filename)
        .bind(5, item.type().identifier())
        .bind(6, std::int64_t(item.capabilities.rawValue()))
        .bind(7, item.version.contentVersion)
        .bind(8, item.version.metadataVersion)
        .bind(9, item.documentSize)
        .bind(10, nanoseconds(item.creationDate))
        .bind(11, nanoseconds(item.contentModificationDate));
    for (auto [index, name] : {std::pair{12, &item.contentFile}, std::pair{13, &item.uploadedFile}}) {
        if (name->empty()) {
            statement.bindNull(index);
        } else {
            statement.bind(index, *name);
        }
    }
    statement.bind(14, std::int64_t(item.pendingFields.rawValue()))
        .bind(15, std::int64_t(item.contentPolicy))
        .bind(16, flagsOf(item))
        .bind(17, item.localModificationDate.nanosecondsSinceEpoch());
    statement.run();
}

void ReplicaStore::commit(const Changes& changes) {
    if (changes.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        SqliteTransaction transaction(*database_);
        // Removals go first, so that a row written in the same batch can take over the identifier
        // of a removed one without breaking the UNIQUE constraint.
        if (!changes.removed.empty()) {
            if (!removeStatement_) {
                removeStatement_ =
                    std::make_unique<SqliteStatement>(database_->handle(), "DELETE FROM items WHERE id = ?1");
            }
            for (ItemId id : changes.removed) {
                removeStatement_->bind(1, std::int64_t(id)).run();
            }
        }
        for (const ReplicaItem* item : changes.written) {
            writeRow(*item);
        }
        // Three cases: an unset outer optional leaves the stored anchor alone, an outer one
        // holding nothing deletes it, and a value replaces it.
        if (changes.anchor) {
            if (*changes.anchor) {
                database_->prepare("INSERT OR REPLACE INTO state VALUES ('anchor', ?1)")
                    .bind(1, (*changes.anchor)->rawValue)
                    .run();
            } else {
                database_->execute("DELETE FROM state WHERE name = 'anchor'");
            }
        }
        if (changes.nextId) {
            database_->prepare("INSERT OR REPLACE INTO state VALUES ('nextId', ?1)")
                .bind(1, std::int64_t(*changes.nextId))
                .run();
        }
        transaction.commit();
        // The first 255 commits return here; the 256th resets the count and goes on to wake the
        // checkpoint thread.
        if (++uncheckpointed_ < checkpointEvery) {
            return;
        }
        uncheckpointed_ = 0;
    }
    {
        // mutex_ is already released here, so other commits can go on while this one waits for a
        // running checkpoint to give up checkpointMutex_.
        std::lock_guard lock(checkpointMutex_);
        checkpointPending_ = true;
    }
    checkpointWanted_.notify_all();
}

// Checkpoints on the calling thread, after any background checkpoint has finished. A checkpoint
// syncs the log before copying its pages into the database, and that is the sync which NORMAL
// leaves out at each commit. The passive kind does not wait for readers or a writer.
void ReplicaStore::makeDurable() {
    std::lock_guard lock(checkpointMutex_);
    if (checkpointer_) {
        checkpointer_->execute("PRAGMA wal_checkpoint(PASSIVE)");
    }
}

// Holds checkpointMutex_ except while waiting, which keeps makeDurable() off the shared connection
// during a checkpoint. Testing the flags under the lock also catches a request made before the
// wait began.
void ReplicaStore::checkpointLoop() {
    std::unique_lock lock(checkpointMutex_);
    while (true) {
        checkpointWanted_.wait(lock, [this] { return checkpointPending_ || stopping_; });
        // Stopping wins over a requested checkpoint; the committed changes stay in the log, where
        // SQLite finds them at the next opening.
        if (stopping_) {
            return;
        }
        checkpointPending_ = false;
        // An exception that left the thread would end the process. After a failure the commits are
        // still in the log, and a later checkpoint can copy them.
        try {
            checkpointer_->execute("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const std::exception& error) {
            hostLog().error("replica checkpoint failed: %{public}s", error.what());
        }
    }
}

fs::path ReplicaStore::contentPath(const std::string& contentFile) const {
    return contentPath(folder_, contentFile);
}

fs::path ReplicaStore::contentPath(const fs::path& folder, const std::string& contentFile) {
    return folder / "contents" / contentFile;
}

// Accepts 33 characters: a c and 32 lower-case hex digits. Neither a slash nor a dot passes, so an
// accepted name stays inside the folder it is joined to.
bool ReplicaStore::isContentFileName(std::string_view name) {
    return name.size() == 33 && name[0] == 'c' &&
           name.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

std::string ReplicaStore::newContentFileName() {
    return "c" + foundation::randomHex(16);
}

void ReplicaStore::createContentFile(const std::string& contentFile) const {
    fs::path path = contentPath(contentFile);
    // Neither O_EXCL nor O_TRUNC is given, so a file that already exists is no error and keeps its
    // bytes. A symbolic link at that name makes the call fail.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        files::throwErrno("cannot create content file", path, errno);
    }
}

std::string ReplicaStore::adoptContentFile(const fs::path& file) const {
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the regular-file test below instead of
    // passing for its target.
    if (::lstat(file.c_str(), &info) != 0) {
        files::throwErrno("cannot read fetched contents", file, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        // No system call failed here, so the error number is given explicitly rather than taken
        // from errno.
        files::throwErrno("fetched contents are not a regular file", file, EINVAL);
    }
    std::string name = newContentFileName();
    fs::path path = contentPath(name);
    // From here the caller's path is gone and the file is known only by its new name. If a later
    // step throws, no record names the file and the next start deletes it.
    files::moveFile(file, path);
    if (::chmod(path.c_str(), 0600) != 0) {
        files::throwErrno("cannot set content file mode", path, errno);
    }
    // Synced before the name is returned, so that a record committed with it does not outlast the
    // file's directory entry in a loss of power.
    syncContentFolder();
    return name;
}

namespace {

void copyFile(const fs::path& from, const fs::path& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source) {
        files::throwErrno("cannot open contents", from, errno);
    }
    // O_EXCL makes sure the target is new, so the unlink after a failed copy removes only what
    // this call made.
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!target) {
        files::throwErrno("cannot create contents", to, errno);
    }
    while (true) {
        // With null offsets each descriptor's own position moves on, so every round continues
        // where the last one ended. One call may copy less than the 1 GiB asked for; only 0 means
        // the end. A 2.5 GiB file takes at least three copying rounds and a last one that returns
        // 0.
        ssize_t copied = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied < 0) {
            // Saved first, because unlink may overwrite errno.
            int error = errno;
            ::unlink(to.c_str());
            files::throwErrno("cannot copy contents", to, error);
        }
        if (copied == 0) {
            return;
        }
    }
}

} // namespace

std::string ReplicaStore::copyContentFile(const std::string& contentFile) const {
    std::string name = newContentFileName();
    copyFile(contentPath(contentFile), contentPath(name));
    return name;
}

void ReplicaStore::removeContentFile(const std::string& contentFile) const {
    // An empty name would make the path that of the contents folder itself.
    if (contentFile.empty()) {
        return;
    }
    std::error_code ignored;
    // A failure is ignored: a file left behind is deleted at the next start if no record names it.
    fs::remove(contentPath(contentFile), ignored);
}

void ReplicaStore::syncContentFolder() const {
    syncFolder(folder_ / "contents");
}

} // namespace platform::fileprovider

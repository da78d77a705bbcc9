/*
 * Holds one domain's index in memory and writes the whole of it to disk after a change. The
 * constructor loads the file; the public methods lock the mutex, read or alter the snapshot and,
 * if they altered it, end in save(). Records point up to a parent and listings point down to
 * children, so the changing methods keep both directions in step through applyListing,
 * forgetSubtree and removeFromListing. These helpers and save() take no lock themselves: the
 * caller must hold it, and since the mutex is not recursive, no public method may call another
 * that locks.
 */
#include "drivekit/collection_index.h"

#include "platform/foundation/files.h"

#include <algorithm>

namespace drivekit {
namespace {

namespace files = platform::foundation::files;

std::vector<std::string> sortedUniqueKeys(const std::vector<DriveEntry>& children) {
    std::vector<std::string> keys;
    keys.reserve(children.size());
    for (const auto& child : children) {
        keys.push_back(child.key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// `before` in any order, `after` sorted and unique; the answer is sorted and unique.
std::vector<std::string> vanishedKeys(std::vector<std::string> before,
                                      const std::vector<std::string>& after) {
    // The stored list may be out of order, because remember appends at its end, and set_difference
    // needs both sides sorted. Before b, a, c and after b, d gives a, c.
    std::sort(before.begin(), before.end());
    before.erase(std::unique(before.begin(), before.end()), before.end());
    std::vector<std::string> vanished;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(vanished));
    return vanished;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

CollectionIndex::CollectionIndex(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), snapshot_(Snapshot::empty()) {
    if (!file_) {
        return;
    }
    try {
        if (auto bytes = files::readFileIfExists(*file_)) {
            // The size is kept before decoding, so it stays set even when the decoding throws; it
            // serves only as an allocation hint.
            snapshotSize_ = bytes->size();
            snapshot_ = Snapshot::decode(*bytes);
        }
    } catch (const std::exception&) {
        snapshot_ = Snapshot::empty();
    }
}

std::optional<std::string> CollectionIndex::cursor() const {
    std::lock_guard lock(mutex_);
    return snapshot_.cursor;
}

void CollectionIndex::setCursor(std::optional<std::string> cursor) {
    std::lock_guard lock(mutex_);
    if (snapshot_.cursor == cursor) {
        return;
    }
    snapshot_.cursor = std::move(cursor);
    save();
}

std::optional<CollectionIndex::Record> CollectionIndex::record(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = snapshot_.records.find(key);
    if (found == snapshot_.records.end()) {
        return std::nullopt;
    }
    // A copy, so the answer stays valid once the lock is released.
    return found->second;
}

bool CollectionIndex::isListed(const std::string& collection) const {
    std::lock_guard lock(mutex_);
    return snapshot_.listed.contains(collection);
}

std::vector<std::string> CollectionIndex::listedCollections() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    keys.reserve(snapshot_.listed.size());
    for (const auto& [collection, children] : snapshot_.listed) {
        keys.push_back(collection);
    }
    return keys;
}

std::vector<std::string> CollectionIndex::listed(const std::string& collection,
                                                 const std::vector<DriveEntry>& children) {
    std::lock_guard lock(mutex_);
    auto vanished = applyListing(collection, children);
    save();
    return vanished;
}

std::vector<std::string> CollectionIndex::removed(const std::string& collection,
                                                  const std::vector<DriveEntry>& children) const {
    std::lock_guard lock(mutex_);
    auto found = snapshot_.listed.find(collection);
    if (found == snapshot_.listed.end()) {
        return {};
    }
    return vanishedKeys(found->second, sortedUniqueKeys(children));
}

void CollectionIndex::commit(const std::map<std::string, std::vector<DriveEntry>>& listings,
                             const std::vector<std::string>& handledDirty,
                             std::optional<std::string> cursor) {
    std::lock_guard lock(mutex_);
    for (const auto& [collection, children] : listings) {
        applyListing(collection, children);
    }
    // Only the handled keys leave the list: with a, b, c dirty and a, c handled, b stays, and so
    // does a key marked while the caller was still enumerating.
    if (!handledDirty.empty()) {
        auto remaining = snapshot_.dirty.value_or(std::vector<std::string>{});
        std::erase_if(remaining, [&](const std::string& key) { return contains(handledDirty, key); });
        snapshot_.dirty = std::move(remaining);
    }
    if (cursor) {
        snapshot_.cursor = std::move(cursor);
    }
    save();
}

std::vector<std::string> CollectionIndex::applyListing(const std::string& collection,
                                                       const std::vector<DriveEntry>& children) {
    // operator[] creates the listing when there is none, so even an empty collection counts as
    // listed afterwards.
    auto& listing = snapshot_.listed[collection];
    std::vector<std::string> before = std::move(listing);
    for (const auto& child : children) {
        snapshot_.records.insert_or_assign(child.key, Record(collection, child));
    }
    listing = sortedUniqueKeys(children);
    auto vanished = vanishedKeys(std::move(before), listing);
    for (const auto& key : vanished) {
        auto found = snapshot_.records.find(key);
        // A vanished key whose record names another parent has moved there, through remember or
        // that collection's own listing, so its record and subtree stay. If x left A and its
        // record now says B, x is answered as vanished from A but not forgotten.
        if (found != snapshot_.records.end() && found->second.parent == collection) {
            forgetSubtree(key);
        }
    }
    return vanished;
}

void CollectionIndex::remember(const DriveEntry& entry, const std::string& parent) {
    std::lock_guard lock(mutex_);
    auto found = snapshot_.records.find(entry.key);
    // On a move the key leaves the old parent's listing, or it would stand in two listings at
    // once.
    if (found != snapshot_.records.end() && found->second.parent != parent) {
        removeFromListing(found->second.parent, entry.key);
    }
    snapshot_.records.insert_or_assign(entry.key, Record(parent, entry));
    auto listing = snapshot_.listed.find(parent);
    // Without a listing none is started: one holding only this key would pass for the full
    // contents of the parent.
    if (listing != snapshot_.listed.end() && !contains(listing->second, entry.key)) {
        listing->second.push_back(entry.key);
    }
    save();
}

void CollectionIndex::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    forgetSubtree(key);
    save();
}

// A drive may nest as deep as the server likes, so the walk keeps its own stack instead of recursing.
void CollectionIndex::forgetSubtree(const std::string& key) {
    std::vector<std::string> pending{key};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        auto found = snapshot_.records.find(current);
        if (found != snapshot_.records.end()) {
            // The parent is taken out before the erase destroys the record; it is needed to drop
            // the key from the parent's listing.
            std::string parent = std::move(found->second.parent);
            snapshot_.records.erase(found);
            removeFromListing(parent, current);
        }
        auto listing = snapshot_.listed.find(current);
        if (listing != snapshot_.listed.end()) {
            // Reversed, so the children are taken in their stored order, each with its own subtree first.
            pending.insert(pending.end(), std::make_move_iterator(listing->second.rbegin()),
                           std::make_move_iterator(listing->second.rend()));
            // Erased before the children are visited, so the walk ends even if a listing leads
            // back to a collection already passed: the second visit finds no listing to follow.
            snapshot_.listed.erase(listing);
        }
    }
}

void CollectionIndex::removeFromListing(const std::string& collection, const std::string& key) {
    auto listing = snapshot_.listed.find(collection);
    if (listing != snapshot_.listed.end()) {
        std::erase(listing->second, key);
    }
}

void CollectionIndex::markDirty(const std::string& collection) {
    std::lock_guard lock(mutex_);
    if (!snapshot_.dirty) {
        snapshot_.dirty.emplace();
    }
    auto& dirty = *snapshot_.dirty;
    if (!contains(dirty, collection)) {
        dirty.push_back(collection);
    }
    save();
}

std::vector<std::string> CollectionIndex::dirty() const {
    std::lock_guard lock(mutex_);
    return snapshot_.dirty.value_or(std::vector<std::string>{});
}

std::vector<std::string> CollectionIndex::takeDirty() {
    std::lock_guard lock(mutex_);
    // Nothing to take means nothing changed, so the file is not rewritten.
    if (!snapshot_.dirty || snapshot_.dirty->empty()) {
        return {};
    }
    auto taken = std::exchange(*snapshot_.dirty, {});
    save();
    return taken;
}

std::set<std::string> CollectionIndex::pinned() const {
    std::lock_guard lock(mutex_);
    if (!snapshot_.pinned) {
        return {};
    }
    return {snapshot_.pinned->begin(), snapshot_.pinned->end()};
}

void CollectionIndex::setPinned(const std::vector<std::string>& keys, bool keep) {
    std::lock_guard lock(mutex_);
    // Working on a set lets the keys repeat and leaves the stored list sorted and unique;
    // unpinning a key that is not pinned does nothing.
    std::set<std::string> pinned;
    if (snapshot_.pinned) {
        pinned.insert(snapshot_.pinned->begin(), snapshot_.pinned->end());
    }
    for (const auto& key : keys) {
        if (keep) {
            pinned.insert(key);
        } else {
            pinned.erase(key);
        }
    }
    snapshot_.pinned = std::vector<std::string>(pinned.begin(), pinned.end());
    save();
}

void CollectionIndex::expire() {
    std::lock_guard lock(mutex_);
    // Records and listings stay, so lookups keep working without a cursor.
    snapshot_.cursor.reset();
    save();
}

void CollectionIndex::reset() {
    std::lock_guard lock(mutex_);
    snapshot_.cursor.reset();
    snapshot_.records.clear();
    snapshot_.listed.clear();
    snapshot_.dirty = std::vector<std::string>{};
    save();
}

void CollectionIndex::save() {
    if (!file_) {
        return;
    }
    // Encoding is complete before the disk is touched; if it throws, for example on text that is
    // not UTF-8, the old file stays as it was.
    std::string bytes;
    try {
        bytes = snapshot_.encode(snapshotSize_);
        snapshotSize_ = bytes.size();
    } catch (const std::exception&) {
        return;
    }
    // A failure here does not stop the write, which may still succeed if the directory already
    // exists.
    try {
        files::createDirectories(file_->parent_path());
    } catch (const std::exception&) {
    }
    try {
        files::atomicWrite(*file_, bytes);
    } catch (const std::exception&) {
    }
}

} // namespace drivekit

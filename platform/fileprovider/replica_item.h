#pragma once

#include "platform/fileprovider/compact_instant.h"
#include "platform/fileprovider/content_policy.h"
#include "platform/fileprovider/content_type.h"
#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_capabilities.h"
#include "platform/fileprovider/item_fields.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/fileprovider/item_version.h"
#include "platform/foundation/instant.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::fileprovider {

// The replica's own number for an item: assigned once, kept in the store and kept when the extension's
// identifier replaces a new item's temporary one. A mount uses it as the inode number.
using ItemId = std::uint64_t;
inline constexpr ItemId noItem = 0;
inline constexpr ItemId rootItem = 1;

// One interned content type per identifier for the life of the process: items hold a pointer, so that
// a hundred thousand of them do not each carry a copy of the type's supertypes.
const ContentType* internedContentType(const ContentType& type);
const ContentType* internedContentType(std::string_view identifier, bool isFolder);

// What the host knows of one item: the properties the extension last handed over (or the local ones
// of an item the extension has not accepted yet), where its contents are stored, and which local
// changes still wait for the extension. Kept small: a replica holds every item of a domain.
struct ReplicaItem {
    // What a stat reads comes first, in as few cache lines as it can.
    ItemId id = noItem;
    ItemIdentifier identifier;
    std::string filename;
    const ContentType* contentType = nullptr;
    ItemCapabilities capabilities;
    std::optional<std::int64_t> documentSize;
    std::optional<foundation::Instant> creationDate;
    std::optional<foundation::Instant> contentModificationDate;
    // The file in the domain's content store; empty when the contents are not here.
    std::string contentFile;
    ItemFields pendingFields;
    ContentPolicy contentPolicy = ContentPolicy::inherited;
    bool isFolder = false;
    // A folder whose children have been listed through its enumerator.
    bool listed = false;
    // Made here; the extension has not yet answered its creation.
    bool isNew = false;
    // A creation was sent before, so the next one says the item may already exist.
    bool createAttempted = false;
    // New contents were sent before without an answer the host could keep: the extension may have them.
    bool uploadAttempted = false;
    bool deletePending = false;
    // The extension refused to sync it; it stays here and is never sent again.
    bool excluded = false;
    // The modification date given here (by a program that set it, a write, or a change of a folder's
    // entries), shown instead of the extension's: the server keeps no dates of ours. It stays through
    // the answers to what was sent from here, and goes when other contents or entries arrive from the
    // extension.
    CompactInstant localModificationDate;

    ItemId parent = noItem;
    // The version the extension last accepted; the base of the next modification or deletion.
    ItemVersion version;
    // The bytes an upload under way reads when they are no longer the contents (a writer changed them
    // meanwhile, or a copy was sent while a writer held the file): kept until the upload's answer, so
    // that after a crash the host can tell whether that upload arrived.
    std::string uploadedFile;

    // Local changes that the extension has not accepted.
    bool hasUnsyncedChanges() const { return isNew || excluded || !pendingFields.isEmpty() || deletePending; }
    bool hasLocalContents() const {
        return isNew || excluded || pendingFields.contains(ItemFields::contents);
    }
    // The stored contents are what a reader should see: local contents not yet accepted, or the
    // extension's current version (contents of an older version are dropped when it changes).
    bool hasCurrentContents() const { return !contentFile.empty(); }
    const ContentType& type() const;
    // What a stat shows: the date given here, else the extension's.
    std::optional<foundation::Instant> shownModificationDate() const {
        return localModificationDate ? localModificationDate.value() : contentModificationDate;
    }

    // The item as the extension sees it in a template, placed under the parent's identifier.
    ItemSnapshot::Values snapshotValues(const ItemIdentifier& parentIdentifier) const;
};

} // namespace platform::fileprovider

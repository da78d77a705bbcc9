#pragma once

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

// What the host knows of one item: the properties the extension last handed over (or the local ones
// of an item the extension has not accepted yet), where its contents are stored, and which local
// changes still wait for the extension.
struct ReplicaItem {
    ItemIdentifier identifier;
    ItemIdentifier parent;
    std::string filename;
    bool isFolder = false;
    ContentType contentType = ContentType::data();
    ItemCapabilities capabilities;
    // The version the extension last accepted; the base of the next modification or deletion.
    ItemVersion version;
    std::optional<std::int64_t> documentSize;
    std::optional<foundation::Instant> creationDate;
    std::optional<foundation::Instant> contentModificationDate;
    ContentPolicy contentPolicy = ContentPolicy::inherited;

    // A folder whose children have been listed through its enumerator.
    bool listed = false;
    // The file in the domain's content store, and the content version it holds.
    std::optional<std::string> contentFile;
    std::optional<std::string> storedContentVersion;

    // Made here; the extension has not yet answered its creation.
    bool isNew = false;
    // A creation was sent before, so the next one says the item may already exist.
    bool createAttempted = false;
    ItemFields pendingFields;
    bool deletePending = false;
    // The extension refused to sync it; it stays here and is never sent again.
    bool excluded = false;

    // Local changes that the extension has not accepted.
    bool hasUnsyncedChanges() const { return isNew || excluded || !pendingFields.isEmpty() || deletePending; }
    // The stored contents are what a reader should see: local contents not yet accepted, or the
    // extension's current version.
    bool hasCurrentContents() const {
        return contentFile && (isNew || excluded || pendingFields.contains(ItemFields::contents) ||
                               storedContentVersion == version.contentVersion);
    }

    // The item as the extension sees it in a template.
    ItemSnapshot::Values snapshotValues() const;
};

} // namespace platform::fileprovider

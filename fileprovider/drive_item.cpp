/*
 * Answers the host's questions about one file or folder from the server entry, the parent key, the
 * pinned flag and the root name that the constructor stores. No method looks anything up or
 * changes state. The key "root" has special cases for its identifiers, name and content policy,
 * while the collection flag steers type, capabilities, version and decoration.
 */
#include "fileprovider/drive_item.h"

#include "fileprovider/bundle_identifier.h"
#include "fileprovider/item_keys.h"
#include "platform/foundation/path_extension.h"

namespace extension {

using platform::fileprovider::ContentPolicy;
using platform::fileprovider::ContentType;
using platform::fileprovider::ItemCapabilities;
using platform::fileprovider::ItemIdentifier;

const std::string& DriveItem::readOnlyDecoration() {
    static const std::string decoration = std::string(bundleIdentifier) + ".FileProvider.readOnly";
    return decoration;
}

// pinned_ reads entry_.key because the parameter has already been moved from. This relies on
// entry_ being declared before pinned_ in the class.
DriveItem::DriveItem(drivekit::DriveEntry entry, std::string parent, const std::set<std::string>& pinnedKeys,
                     std::string rootName)
    : entry_(std::move(entry)), parent_(std::move(parent)), pinned_(pinnedKeys.contains(entry_.key)),
      rootName_(std::move(rootName)) {}

bool DriveItem::isRoot() const {
    return entry_.key == rootKey;
}

ItemIdentifier DriveItem::itemIdentifier() const {
    return identifierFor(entry_.key);
}

ItemIdentifier DriveItem::parentItemIdentifier() const {
    return isRoot() ? ItemIdentifier::rootContainer : identifierFor(parent_);
}

std::string DriveItem::filename() const {
    return isRoot() ? rootName_ : entry_.name;
}

std::optional<ContentType> DriveItem::contentType() const {
    if (entry_.isCollection) {
        return ContentType::folder();
    }
    // The filename extension goes before the server's MIME type, which is asked only when the
    // extension yields no type.
    if (auto byExtension = ContentType::fromFilenameExtension(
            platform::foundation::pathExtension(entry_.name), ContentType::data())) {
        return byExtension;
    }
    if (entry_.mime) {
        if (auto byMime = ContentType::fromMimeType(*entry_.mime, ContentType::data())) {
            return byMime;
        }
    }
    return ContentType::data();
}

// Files: read-only takes writing and deleting, fixed takes reparenting, renaming and deleting.
// Collections: only canContain gives adding sub-items, fixed takes reparenting, renaming and deleting,
// read-only takes deleting.
ItemCapabilities DriveItem::capabilities() const {
    ItemCapabilities capabilities = ItemCapabilities::allowsReading;
    // A read-only file that is not fixed ends with reading, reparenting and renaming, but neither
    // writing nor deleting.
    bool mayWrite = entry_.isCollection ? entry_.canContain : !entry_.readOnly;
    if (mayWrite) {
        capabilities |= ItemCapabilities::allowsWriting;
    }
    if (!entry_.fixed) {
        capabilities |= ItemCapabilities::allowsReparenting | ItemCapabilities::allowsRenaming;
        if (!entry_.readOnly) {
            capabilities |= ItemCapabilities::allowsDeleting;
        }
    }
    return capabilities;
}

std::string DriveItem::contentTag() const {
    // A constant, so renaming or moving a collection changes only its metadata version.
    if (entry_.isCollection) {
        return "collection";
    }
    return entry_.etag.value_or("none");
}

platform::fileprovider::ItemVersion DriveItem::itemVersion() const {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    auto tag = contentTag();
    // An unpinned, writable, unfixed "a.txt" in "root" with etag "e1" gives
    // "a.txt|root|false|false|false|e1". The tag is included, so new contents change both
    // versions.
    std::string metadata = entry_.name + "|" + parent_ + "|" + flag(entry_.readOnly) + "|" +
                           flag(entry_.fixed) + "|" + flag(pinned_) + "|" + tag;
    return {tag, metadata};
}

platform::fileprovider::UserInfo DriveItem::userInfo() const {
    platform::fileprovider::UserInfo info{{"pinned", std::int64_t{pinned_ ? 1 : 0}}};
    if (entry_.webUrl) {
        info.emplace("webUrl", entry_.webUrl->absoluteString());
    }
    return info;
}

// A pin wins even on the root. Other items inherit, and the unpinned root, having no parent to
// inherit from, names the lazy policy itself.
ContentPolicy DriveItem::contentPolicy() const {
    if (pinned_) {
        return ContentPolicy::downloadEagerlyAndKeepDownloaded;
    }
    return isRoot() ? ContentPolicy::downloadLazily : ContentPolicy::inherited;
}

std::optional<std::vector<std::string>> DriveItem::decorations() const {
    if (entry_.readOnly && !entry_.isCollection) {
        return std::vector<std::string>{readOnlyDecoration()};
    }
    return std::nullopt;
}

} // namespace extension

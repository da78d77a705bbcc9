#pragma once

#include "drivekit/drive_entry.h"
#include "platform/fileprovider/item.h"

#include <set>
#include <string>

namespace extension {

// The item the system sees for one file or collection of the drive: the server's entry, the collection
// it is shown in, whether it is kept downloaded, and the name of the domain's root folder. Every
// property is derived from these on each read.
class DriveItem final : public platform::fileprovider::Item {
public:
    // The decoration of read-only files.
    static const std::string& readOnlyDecoration();

    DriveItem(drivekit::DriveEntry entry, std::string parent, const std::set<std::string>& pinnedKeys,
              std::string rootName);

    const drivekit::DriveEntry& entry() const { return entry_; }
    const std::string& parent() const { return parent_; }
    bool pinned() const { return pinned_; }
    const std::string& rootName() const { return rootName_; }

    platform::fileprovider::ItemIdentifier itemIdentifier() const override;
    platform::fileprovider::ItemIdentifier parentItemIdentifier() const override;
    std::string filename() const override;
    std::optional<platform::fileprovider::ContentType> contentType() const override;
    platform::fileprovider::ItemCapabilities capabilities() const override;
    platform::fileprovider::ItemVersion itemVersion() const override;
    std::optional<std::int64_t> documentSize() const override { return entry_.size; }
    std::optional<platform::foundation::Instant> creationDate() const override { return entry_.createdAt; }
    std::optional<platform::foundation::Instant> contentModificationDate() const override {
        return entry_.modifiedAt;
    }
    platform::fileprovider::UserInfo userInfo() const override;
    platform::fileprovider::ContentPolicy contentPolicy() const override;
    std::optional<std::vector<std::string>> decorations() const override;

private:
    bool isRoot() const;
    std::string contentTag() const;

    drivekit::DriveEntry entry_;
    std::string parent_;
    bool pinned_;
    std::string rootName_;
};

} // namespace extension

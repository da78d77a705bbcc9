#pragma once

#include "platform/fileprovider/content_policy.h"
#include "platform/fileprovider/content_type.h"
#include "platform/fileprovider/item_capabilities.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/fileprovider/item_version.h"
#include "platform/foundation/instant.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::fileprovider {

using UserInfoValue = std::variant<std::int64_t, std::string>;
using UserInfo = std::map<std::string, UserInfoValue>;

// One file or folder as an extension describes it. Only the identifier, the parent and the file name
// must be given; every other property has the framework's default. Items are read from any thread.
class Item {
public:
    virtual ~Item() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual std::string filename() const = 0;

    virtual std::optional<ContentType> contentType() const { return std::nullopt; }
    virtual ItemCapabilities capabilities() const;
    virtual ItemVersion itemVersion() const { return {}; }
    virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
    virtual std::optional<foundation::Instant> creationDate() const { return std::nullopt; }
    virtual std::optional<foundation::Instant> contentModificationDate() const { return std::nullopt; }
    virtual UserInfo userInfo() const { return {}; }
    virtual ContentPolicy contentPolicy() const { return ContentPolicy::inherited; }
    virtual std::optional<std::vector<std::string>> decorations() const { return std::nullopt; }
};

// An item whose properties are plain values: what the host hands an extension as a template, and a
// copy of any item taken at one moment.
class ItemSnapshot final : public Item {
public:
    struct Values {
        ItemIdentifier itemIdentifier;
        ItemIdentifier parentItemIdentifier;
        std::string filename;
        std::optional<ContentType> contentType;
        ItemCapabilities capabilities = defaultCapabilities();
        ItemVersion itemVersion;
        std::optional<std::int64_t> documentSize;
        std::optional<foundation::Instant> creationDate;
        std::optional<foundation::Instant> contentModificationDate;
        UserInfo userInfo;
        ContentPolicy contentPolicy = ContentPolicy::inherited;
        std::optional<std::vector<std::string>> decorations;
    };

    explicit ItemSnapshot(Values values) : values_(std::move(values)) {}
    static Values valuesOf(const Item& item);

    // Reading, writing, reparenting, renaming, trashing and deleting.
    static ItemCapabilities defaultCapabilities();

    const Values& values() const { return values_; }

    ItemIdentifier itemIdentifier() const override { return values_.itemIdentifier; }
    ItemIdentifier parentItemIdentifier() const override { return values_.parentItemIdentifier; }
    std::string filename() const override { return values_.filename; }
    std::optional<ContentType> contentType() const override { return values_.contentType; }
    ItemCapabilities capabilities() const override { return values_.capabilities; }
    ItemVersion itemVersion() const override { return values_.itemVersion; }
    std::optional<std::int64_t> documentSize() const override { return values_.documentSize; }
    std::optional<foundation::Instant> creationDate() const override { return values_.creationDate; }
    std::optional<foundation::Instant> contentModificationDate() const override {
        return values_.contentModificationDate;
    }
    UserInfo userInfo() const override { return values_.userInfo; }
    ContentPolicy contentPolicy() const override { return values_.contentPolicy; }
    std::optional<std::vector<std::string>> decorations() const override { return values_.decorations; }

private:
    Values values_;
};

} // namespace platform::fileprovider

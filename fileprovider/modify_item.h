#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_fields.h"
#include "platform/fileprovider/item_version.h"
#include "platform/fileprovider/replicated_extension.h"

#include <filesystem>
#include <optional>
#include <string>

namespace extension {

// A rename, move or edit of an item, with a conflict copy when the server's contents moved on.
class ModifyItem {
public:
    static void run(const DomainContext& context, const platform::fileprovider::Item& item,
                    const platform::fileprovider::ItemVersion& baseVersion,
                    platform::fileprovider::ItemFields changedFields,
                    const std::optional<std::filesystem::path>& contents,
                    const platform::fileprovider::ChangeCompletion& completionHandler);

    // "Konflikt" for German speakers, else "conflict".
    static std::string conflictWord();
    // The computer's localized name, "Mac" when it has none.
    static std::string deviceName();
    // The host's time zone identifier.
    static std::string hostTimeZone();
};

} // namespace extension

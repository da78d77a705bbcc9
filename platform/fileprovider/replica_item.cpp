#include "platform/fileprovider/replica_item.h"

namespace platform::fileprovider {

ItemSnapshot::Values ReplicaItem::snapshotValues() const {
    return ItemSnapshot::Values{
        .itemIdentifier = identifier,
        .parentItemIdentifier = parent,
        .filename = filename,
        .contentType = contentType,
        .capabilities = capabilities,
        .itemVersion = version,
        .documentSize = documentSize,
        .creationDate = creationDate,
        .contentModificationDate = contentModificationDate,
        .userInfo = {},
        .contentPolicy = contentPolicy,
        .decorations = std::nullopt,
    };
}

} // namespace platform::fileprovider

#include "platform/fileprovider/item.h"

namespace platform::fileprovider {

ItemCapabilities Item::capabilities() const {
    return ItemSnapshot::defaultCapabilities();
}

ItemCapabilities ItemSnapshot::defaultCapabilities() {
    return ItemCapabilities::allowsReading | ItemCapabilities::allowsWriting |
           ItemCapabilities::allowsReparenting | ItemCapabilities::allowsRenaming |
           ItemCapabilities::allowsTrashing | ItemCapabilities::allowsDeleting;
}

ItemSnapshot::Values ItemSnapshot::valuesOf(const Item& item) {
    return Values{
        .itemIdentifier = item.itemIdentifier(),
        .parentItemIdentifier = item.parentItemIdentifier(),
        .filename = item.filename(),
        .contentType = item.contentType(),
        .capabilities = item.capabilities(),
        .itemVersion = item.itemVersion(),
        .documentSize = item.documentSize(),
        .creationDate = item.creationDate(),
        .contentModificationDate = item.contentModificationDate(),
        .userInfo = item.userInfo(),
        .contentPolicy = item.contentPolicy(),
        .decorations = item.decorations(),
    };
}

} // namespace platform::fileprovider

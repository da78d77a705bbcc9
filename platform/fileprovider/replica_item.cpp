/*
 * Shares one ContentType object per identifier across the process and turns a ReplicaItem into the
 * values of a snapshot. A lookup by identifier text consults its own table first; on a miss it
 * resolves the type and passes it to the pool, which owns the object. Each table has its own
 * mutex, and neither is held while the other is taken.
 */
#include "platform/fileprovider/replica_item.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

const ContentType* internedContentType(const ContentType& type) {
    static std::mutex mutex;
    // Allocated and never deleted, so the pointers handed out stay valid even while other static
    // objects are destroyed at exit.
    static auto* pool = new std::map<std::string, std::unique_ptr<const ContentType>, std::less<>>();
    std::lock_guard lock(mutex);
    auto it = pool->find(type.identifier());
    if (it == pool->end()) {
        it = pool->emplace(type.identifier(), std::make_unique<const ContentType>(type)).first;
    }
    return it->second.get();
}

const ContentType* internedContentType(std::string_view identifier, bool isFolder) {
    static std::mutex mutex;
    static auto* known = new std::map<std::string, const ContentType*, std::less<>>();
    {
        std::lock_guard lock(mutex);
        if (auto it = known->find(identifier); it != known->end()) {
            return it->second;
        }
    }
    auto type = ContentType::withIdentifier(identifier);
    // The generic type chosen here is not put in the table: the choice depends on isFolder, which
    // is not part of the key.
    if (!type) {
        return internedContentType(isFolder ? ContentType::folder() : ContentType::data());
    }
    const ContentType* interned = internedContentType(*type);
    std::lock_guard lock(mutex);
    known->emplace(std::string(identifier), interned);
    return interned;
}

const ContentType& ReplicaItem::type() const {
    if (contentType != nullptr) {
        return *contentType;
    }
    return *internedContentType(isFolder ? ContentType::folder() : ContentType::data());
}

ItemSnapshot::Values ReplicaItem::snapshotValues(const ItemIdentifier& parentIdentifier) const {
    return ItemSnapshot::Values{
        .itemIdentifier = identifier,
        .parentItemIdentifier = parentIdentifier,
        .filename = filename,
        .contentType = type(),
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

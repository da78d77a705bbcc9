#include "fileprovider/delete_item.h"

#include "drivekit/drive_api_error.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/write_support.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/tasks.h"

#include <thread>

namespace extension {

using drivekit::ActivityEntry;

void DeleteItem::run(const DomainContext& context, const platform::fileprovider::Domain& domain,
                     const platform::fileprovider::ItemIdentifier& identifier,
                     const platform::fileprovider::DeleteCompletion& completionHandler) {
    auto key = keyFor(identifier);
    auto known = context.index->record(key);
    auto displayName = known ? known->entry.name : key;
    try {
        context.api.remove(key);
    } catch (const drivekit::DriveAPIError& refusal) {
        if (refusal.isTransient()) {
            throw;
        }
        appendActivity(context, ActivityEntry::Kind::refused, key, displayName, refusal.message,
                       refusal.code);
        if (auto record = context.index->record(key)) {
            context.index->markDirty(record->parent);
        }
        completionHandler(nullptr);
        signalWorkingSetSoon(domain);
        return;
    }
    context.index->forget(key);
    appendActivity(context, ActivityEntry::Kind::trashed, std::nullopt, displayName);
    completionHandler(nullptr);
}

void DeleteItem::signalWorkingSetSoon(const platform::fileprovider::Domain& domain) {
    platform::foundation::Tasks::shared().run([domain] {
        std::this_thread::sleep_for(signalDelay);
        if (auto manager = platform::fileprovider::Manager::forDomain(domain)) {
            try {
                manager->signalEnumerator(platform::fileprovider::ItemIdentifier::workingSet);
            } catch (...) {
                // The item then comes back with the next working-set enumeration anyone asks for.
            }
        }
    });
}

} // namespace extension

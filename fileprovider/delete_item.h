#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/fileprovider/replicated_extension.h"

#include <chrono>

namespace extension {

// Moves an item to the server's trash. An item the server keeps (for instance evidence) is reported as
// deleted, so the framework does not retry forever, and is brought back by a working-set signal.
class DeleteItem {
public:
    static constexpr std::chrono::milliseconds signalDelay{300};

    static void run(const DomainContext& context, const platform::fileprovider::Domain& domain,
                    const platform::fileprovider::ItemIdentifier& identifier,
                    const platform::fileprovider::DeleteCompletion& completionHandler);

    // Signals the domain's working set after the delay, without holding up the caller.
    static void signalWorkingSetSoon(const platform::fileprovider::Domain& domain);
};

} // namespace extension

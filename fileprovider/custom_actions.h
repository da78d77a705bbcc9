#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"

#include <exception>
#include <functional>
#include <vector>

namespace extension {

// The actions Finder offers on items: open in the browser, copy the web link, keep on this computer,
// release again.
class CustomActions {
public:
    static const platform::fileprovider::ActionIdentifier& open();
    static const platform::fileprovider::ActionIdentifier& copyLink();
    static const platform::fileprovider::ActionIdentifier& keep();
    static const platform::fileprovider::ActionIdentifier& release();
    // The four with the titles of their menu entries in the user's language.
    static std::vector<platform::fileprovider::ActionDeclaration> declarations();

    static void run(const DomainContext& context, const platform::fileprovider::Domain& domain,
                    const platform::fileprovider::ActionIdentifier& action,
                    const std::vector<platform::fileprovider::ItemIdentifier>& items,
                    const std::function<void(std::exception_ptr)>& completionHandler);
};

} // namespace extension

#pragma once

#include "platform/fileprovider/item_identifier.h"
#include "platform/foundation/progress.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::fileprovider {

struct ActionIdentifier {
    std::string rawValue;

    bool operator==(const ActionIdentifier&) const = default;
};

// An action as the file manager offers it: what the extension is asked to perform, and the title of its
// menu entry in the user's language.
struct ActionDeclaration {
    ActionIdentifier identifier;
    std::string title;

    bool operator==(const ActionDeclaration&) const = default;
};

// Actions that an extension offers on selected items; an extension object that offers them derives
// from this as well as from ReplicatedExtension.
class CustomAction {
public:
    virtual ~CustomAction() = default;
    virtual std::shared_ptr<foundation::Progress>
    performAction(const ActionIdentifier& actionIdentifier, std::vector<ItemIdentifier> itemIdentifiers,
                  std::function<void(std::exception_ptr error)> completionHandler) = 0;
};

} // namespace platform::fileprovider

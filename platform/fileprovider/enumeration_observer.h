#pragma once

#include "platform/fileprovider/item.h"
#include "platform/fileprovider/page.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace platform::fileprovider {

using ItemList = std::vector<std::shared_ptr<const Item>>;

// Receives one page of a listing: any number of item batches, then exactly one finish call.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerateItems(ItemList items) = 0;
    // No next page ends the listing; a next page makes the system ask for it.
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(std::exception_ptr error) = 0;
};

} // namespace platform::fileprovider

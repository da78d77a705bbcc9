#pragma once

#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/enumerator.h"
#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_fields.h"
#include "platform/fileprovider/item_options.h"
#include "platform/foundation/progress.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace platform::fileprovider {

// Who asks; the host sends an empty one.
struct Request {};

// What an extension answers. An error is any exception, usually a foundation::Error; a null pointer
// means success.
using ItemCompletion = std::function<void(std::shared_ptr<const Item> item, std::exception_ptr error)>;
using FetchCompletion = std::function<void(std::optional<std::filesystem::path> fileContents,
                                           std::shared_ptr<const Item> item, std::exception_ptr error)>;
using ChangeCompletion = std::function<void(std::shared_ptr<const Item> item, ItemFields stillPendingFields,
                                            bool shouldFetchContent, std::exception_ptr error)>;
using DeleteCompletion = std::function<void(std::exception_ptr error)>;

// The extension of a domain as the host calls it: one object per registered domain, made by the
// plug-in's entry point. Every item call returns a progress at once and answers exactly once through
// its completion handler, from any thread; the host waits for that answer.
class ReplicatedExtension {
public:
    virtual ~ReplicatedExtension() = default;

    virtual void invalidate() = 0;

    virtual std::shared_ptr<foundation::Progress>
    item(const ItemIdentifier& identifier, const Request& request, ItemCompletion completionHandler) = 0;

    // The completion hands over a file that then belongs to the host, which moves it into its store.
    virtual std::shared_ptr<foundation::Progress>
    fetchContents(const ItemIdentifier& itemIdentifier, const std::optional<ItemVersion>& requestedVersion,
                  const Request& request, FetchCompletion completionHandler) = 0;

    // `contents` is readable until the completion handler runs; files have it, folders do not.
    virtual std::shared_ptr<foundation::Progress>
    createItem(std::shared_ptr<const Item> itemTemplate, ItemFields fields,
               const std::optional<std::filesystem::path>& contents, CreateItemOptions options,
               const Request& request, ChangeCompletion completionHandler) = 0;

    virtual std::shared_ptr<foundation::Progress>
    modifyItem(std::shared_ptr<const Item> item, const ItemVersion& baseVersion, ItemFields changedFields,
               const std::optional<std::filesystem::path>& newContents, ModifyItemOptions options,
               const Request& request, ChangeCompletion completionHandler) = 0;

    virtual std::shared_ptr<foundation::Progress>
    deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion, DeleteItemOptions options,
               const Request& request, DeleteCompletion completionHandler) = 0;

    // Answers at once; a failure is thrown (a foundation::Error).
    virtual std::shared_ptr<Enumerator> enumerator(const ItemIdentifier& containerItemIdentifier,
                                                   const Request& request) = 0;
};

} // namespace platform::fileprovider

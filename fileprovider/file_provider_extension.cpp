/*
 * Takes the framework's calls for one domain and turns each item operation into a background task
 * on the shared context. An operation splits its completion handler into an error handler and a
 * body and gives both to start, which schedules runOperation and returns a progress. A body
 * reports success by calling the completion handler itself and failure by throwing, which
 * runOperation maps and passes to the error handler. Creating, modifying, deleting and custom
 * actions are delegated to their own classes, while downloads are done here. Enumerators run no
 * task, and their refusals are thrown straight to the caller.
 */
#include "fileprovider/file_provider_extension.h"

#include "drivekit/activity_entry.h"
#include "drivekit/drive_api_error.h"
#include "fileprovider/bundle_identifier.h"
#include "fileprovider/collection_enumerator.h"
#include "fileprovider/create_item.h"
#include "fileprovider/custom_actions.h"
#include "fileprovider/delete_item.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/modify_item.h"
#include "fileprovider/working_set_enumerator.h"
#include "fileprovider/write_support.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/byte_counting.h"
#include "platform/foundation/error.h"
#include "platform/foundation/error_description.h"
#include "platform/foundation/files.h"
#include "platform/foundation/tasks.h"
#include "platform/foundation/uuid.h"

namespace extension {

using drivekit::ActivityEntry;
using platform::fileprovider::ItemIdentifier;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::Progress;

namespace {

// The item a call names; the framework's "no such item" when the call names none.
const platform::fileprovider::Item&
presentItem(const std::shared_ptr<const platform::fileprovider::Item>& item) {
    // Call this inside a body, where runOperation turns the exception into an answer; outside one
    // it would escape into the framework's call.
    if (!item) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return *item;
}

// For answers given through a handler, which takes the error as a value instead of catching it.
std::exception_ptr failure(FileProviderErrorCode code) {
    return std::make_exception_ptr(Error::fileProvider(code));
}

void appendEntry(const DomainContext& context, const DriveItem& item, ActivityEntry::Kind kind,
                 std::optional<std::string> detail = std::nullopt,
                 std::optional<std::string> code = std::nullopt) {
    appendActivity(context, kind, item.entry().key, item.entry().name, std::move(detail), std::move(code));
}

} // namespace

FileProviderExtension::FileProviderExtension(const platform::fileprovider::Domain& domain)
    : FileProviderExtension(domain, platform::foundation::Bundle::main()) {}

// A null context is kept, not thrown, so the object exists even for a domain it cannot serve;
// start and enumerator do the check. The context is made only here, so a domain connected later
// needs a new extension object.
FileProviderExtension::FileProviderExtension(const platform::fileprovider::Domain& domain,
                                             const platform::foundation::Bundle& bundle)
    : domain_(domain), context_(DomainContext::make(domain, bundle)) {}

platform::foundation::Logger FileProviderExtension::providerLog() {
    return platform::foundation::Logger(bundleIdentifier, "provider");
}

void FileProviderExtension::runOperation(const DomainContext& context, Progress& progress,
                                         const ErrorHandler& onError, const Body& body) {
    // The bytes of the files the body sends or receives, for the host's count of running transfers.
    auto bytes = std::make_shared<Progress>(0);
    progress.addChild(bytes);
    platform::foundation::ByteCounting counting(bytes);
    // Everything the body throws must be caught here, because the error handler is the only way
    // the host learns of the failure.
    try {
        body(context);
    } catch (...) {
        auto error = std::current_exception();
        // Health and log get the error as thrown; only the host gets the mapped form.
        context.note(error);
        providerLog().error("%{public}s", platform::foundation::describe(error));
        onError(DomainContext::fileProviderError(error));
        progress.setCompletedUnitCount(1);
        return;
    }
    // Reached only when the body returned normally, so a failed operation never marks the domain
    // as OK.
    context.recordOk();
    progress.setCompletedUnitCount(1);
}

std::shared_ptr<Progress> FileProviderExtension::start(ErrorHandler onError, Body body) const {
    auto progress = std::make_shared<Progress>(1);
    // Answered on the caller's thread without a task. The handler is still intact here, as it is
    // moved only further down.
    if (!context_) {
        onError(failure(FileProviderErrorCode::notAuthenticated));
        return progress;
    }
    // The task shares ownership of context and progress and does not capture this, so it may
    // outlive the extension object.
    platform::foundation::Tasks::shared().run(
        [context = context_, progress, onError = std::move(onError), body = std::move(body)] {
            runOperation(*context, *progress, onError, body);
        });
    return progress;
}

std::shared_ptr<Progress>
FileProviderExtension::item(const ItemIdentifier& identifier, const platform::fileprovider::Request&,
                            platform::fileprovider::ItemCompletion completionHandler) {
    // Neither container is an item on the server, and keyFor would pass their raw identifiers on
    // as keys. Refusing here starts no task and leaves the recorded health alone.
    if (identifier == ItemIdentifier::trashContainer || identifier == ItemIdentifier::workingSet) {
        completionHandler(nullptr, failure(FileProviderErrorCode::noSuchItem));
        return std::make_shared<Progress>(0);
    }
    return start([completionHandler](std::exception_ptr error) { completionHandler(nullptr, error); },
                 [identifier, completionHandler](const DomainContext& context) {
                     completionHandler(std::make_shared<DriveItem>(context.item(identifier)), nullptr);
                 });
}

std::shared_ptr<Progress> FileProviderExtension::fetchContents(
    const ItemIdentifier& itemIdentifier, const std::optional<platform::fileprovider::ItemVersion>&,
    const platform::fileprovider::Request&, platform::fileprovider::FetchCompletion completionHandler) {
    // The domain is copied into the body, since reading domain_ there would tie the task to this
    // object.
    return start(
        [completionHandler](std::exception_ptr error) { completionHandler(std::nullopt, nullptr, error); },
        [domain = domain_, itemIdentifier, completionHandler](const DomainContext& context) {
            fetch(domain, context, itemIdentifier, completionHandler);
        });
}

// Downloads land in the domain's private temporary folder, so the host can move them into its store.
void FileProviderExtension::fetch(const platform::fileprovider::Domain& domain, const DomainContext& context,
                                  const ItemIdentifier& identifier,
                                  const platform::fileprovider::FetchCompletion& completionHandler) {
    // Read before the transfer because it supplies the expected size and the name for the activity
    // log. It stands outside the try block, so an item that cannot be read is not logged as a
    // failed download.
    auto item = context.item(identifier);
    std::optional<std::filesystem::path> directory;
    if (auto manager = platform::fileprovider::Manager::forDomain(domain)) {
        directory = manager->temporaryDirectory();
    }
    // A random name keeps parallel downloads of the same item apart. Without a manager or a folder
    // from it, the general temporary folder is used, while directory stays empty in the download
    // call.
    auto destination = directory.value_or(platform::foundation::files::temporaryDirectory()) /
                       platform::foundation::Uuid::random().uuidString();
    try {
        context.api.download(keyFor(identifier), destination, directory, item.documentSize());
    } catch (const drivekit::DriveAPIError& refusal) {
        // Transient refusals leave no activity entry and keep their original error for
        // runOperation to note and map.
        if (refusal.isTransient()) {
            throw;
        }
        appendEntry(context, item, ActivityEntry::Kind::downloadFailed, refusal.message, refusal.code);
        // The error code overload keeps a failed removal from throwing and so hiding the refusal.
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        // Still inside the catch block, so the current exception is the refusal. The mapped error
        // then travels through runOperation like any other.
        std::rethrow_exception(DomainContext::downloadError(std::current_exception()));
    }
    appendEntry(context, item, ActivityEntry::Kind::downloaded);
    // The file is not touched after this call; from here on it belongs to the host.
    completionHandler(destination, std::make_shared<DriveItem>(item), nullptr);
}

std::shared_ptr<Progress> FileProviderExtension::createItem(
    std::shared_ptr<const platform::fileprovider::Item> itemTemplate, platform::fileprovider::ItemFields,
    const std::optional<std::filesystem::path>& contents, platform::fileprovider::CreateItemOptions options,
    const platform::fileprovider::Request&, platform::fileprovider::ChangeCompletion completionHandler) {
    // Shared by the early refusal and by start. A failure reports no item, no pending fields and
    // no wish to fetch contents.
    auto onError = [completionHandler](std::exception_ptr error) {
        completionHandler(nullptr, platform::fileprovider::ItemFields{}, false, error);
    };
    // Checked on the caller's thread, possibly with a null context, before any task exists. A
    // missing template skips this and is refused in the body by presentItem, provided there is a
    // context.
    if (itemTemplate) {
        if (auto refusal = CreateItem::refusalBeforeStart(context_.get(), *itemTemplate)) {
            onError(refusal);
            return std::make_shared<Progress>(0);
        }
    }
    return start(onError, [itemTemplate, contents, options, completionHandler](const DomainContext& context) {
        CreateItem::run(context, presentItem(itemTemplate), contents, options, completionHandler);
    });
}

std::shared_ptr<Progress> FileProviderExtension::modifyItem(
    std::shared_ptr<const platform::fileprovider::Item> item,
    const platform::fileprovider::ItemVersion& baseVersion, platform::fileprovider::ItemFields changedFields,
    const std::optional<std::filesystem::path>& newContents, platform::fileprovider::ModifyItemOptions,
    const platform::fileprovider::Request&, platform::fileprovider::ChangeCompletion completionHandler) {
    // The body copies the version and the contents path, as the references are only good for the
    // duration of this call.
    return start(
        [completionHandler](std::exception_ptr error) {
            completionHandler(nullptr, platform::fileprovider::ItemFields{}, false, error);
        },
        [item, baseVersion, changedFields, newContents, completionHandler](const DomainContext& context) {
            ModifyItem::run(context, presentItem(item), baseVersion, changedFields, newContents,
                            completionHandler);
        });
}

std::shared_ptr<Progress> FileProviderExtension::deleteItem(
    const ItemIdentifier& identifier, const platform::fileprovider::ItemVersion&,
    platform::fileprovider::DeleteItemOptions, const platform::fileprovider::Request&,
    platform::fileprovider::DeleteCompletion completionHandler) {
    // The handler takes nothing but an error, so the same one serves as error handler and as the
    // body's way to report success.
    return start(completionHandler,
                 [domain = domain_, identifier, completionHandler](const DomainContext& context) {
                     DeleteItem::run(context, domain, identifier, completionHandler);
                 });
}

std::shared_ptr<Progress>
FileProviderExtension::performAction(const platform::fileprovider::ActionIdentifier& actionIdentifier,
                                     std::vector<ItemIdentifier> itemIdentifiers,
                                     std::function<void(std::exception_ptr error)> completionHandler) {
    return start(completionHandler, [domain = domain_, actionIdentifier, itemIdentifiers,
                                     completionHandler](const DomainContext& context) {
        // The action identifier is passed on unchecked; telling the actions apart is left to
        // CustomActions.
        CustomActions::run(context, domain, actionIdentifier, itemIdentifiers, completionHandler);
    });
}

std::shared_ptr<platform::fileprovider::Enumerator>
FileProviderExtension::enumerator(const ItemIdentifier& containerItemIdentifier,
                                  const platform::fileprovider::Request&) {
    // Tested first, so without a context even the trash is answered with notAuthenticated instead
    // of noSuchItem.
    if (!context_) {
        throw Error::fileProvider(FileProviderErrorCode::notAuthenticated);
    }
    if (containerItemIdentifier == ItemIdentifier::workingSet) {
        return std::make_shared<WorkingSetEnumerator>(context_, providerLog());
    }
    if (containerItemIdentifier == ItemIdentifier::trashContainer) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    // The root container becomes the key "root" here; other identifiers are used as they are. The
    // enumerator shares ownership of the context.
    return std::make_shared<CollectionEnumerator>(context_, keyFor(containerItemIdentifier));
}

} // namespace extension

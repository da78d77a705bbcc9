#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/replicated_extension.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/logger.h"

#include <exception>
#include <functional>
#include <memory>

namespace extension {

// The extension object of one domain. Every item operation returns a progress at once and runs as one
// task through `runOperation`, which records the domain's health and answers a failure exactly once.
// Without a context (no app group, no container, or a domain missing from the connected systems)
// everything that needs the system answers notAuthenticated.
class FileProviderExtension final : public platform::fileprovider::ReplicatedExtension,
                                    public platform::fileprovider::CustomAction {
public:
    using Body = std::function<void(const DomainContext& context)>;
    using ErrorHandler = std::function<void(std::exception_ptr error)>;

    // Reads the Info keys of the plug-in (or program) that holds this code.
    explicit FileProviderExtension(const platform::fileprovider::Domain& domain);
    FileProviderExtension(const platform::fileprovider::Domain& domain,
                          const platform::foundation::Bundle& bundle);

    const platform::fileprovider::Domain& domain() const { return domain_; }
    const std::shared_ptr<const DomainContext>& context() const { return context_; }

    // The logger of the extension's own messages.
    static platform::foundation::Logger providerLog();

    // Runs the body; afterwards records OK and completes the progress, or after a failure notes the
    // health, logs the failure, hands its mapped form to `onError` and completes the progress.
    static void runOperation(const DomainContext& context, platform::foundation::Progress& progress,
                             const ErrorHandler& onError, const Body& body);

    void invalidate() override {}

    std::shared_ptr<platform::foundation::Progress>
    item(const platform::fileprovider::ItemIdentifier& identifier,
         const platform::fileprovider::Request& request,
         platform::fileprovider::ItemCompletion completionHandler) override;

    std::shared_ptr<platform::foundation::Progress>
    fetchContents(const platform::fileprovider::ItemIdentifier& itemIdentifier,
                  const std::optional<platform::fileprovider::ItemVersion>& requestedVersion,
                  const platform::fileprovider::Request& request,
                  platform::fileprovider::FetchCompletion completionHandler) override;

    std::shared_ptr<platform::foundation::Progress> createItem(
        std::shared_ptr<const platform::fileprovider::Item> itemTemplate,
        platform::fileprovider::ItemFields fields, const std::optional<std::filesystem::path>& contents,
        platform::fileprovider::CreateItemOptions options, const platform::fileprovider::Request& request,
        platform::fileprovider::ChangeCompletion completionHandler) override;

    std::shared_ptr<platform::foundation::Progress>
    modifyItem(std::shared_ptr<const platform::fileprovider::Item> item,
               const platform::fileprovider::ItemVersion& baseVersion,
               platform::fileprovider::ItemFields changedFields,
               const std::optional<std::filesystem::path>& newContents,
               platform::fileprovider::ModifyItemOptions options,
               const platform::fileprovider::Request& request,
               platform::fileprovider::ChangeCompletion completionHandler) override;

    std::shared_ptr<platform::foundation::Progress>
    deleteItem(const platform::fileprovider::ItemIdentifier& identifier,
               const platform::fileprovider::ItemVersion& baseVersion,
               platform::fileprovider::DeleteItemOptions options,
               const platform::fileprovider::Request& request,
               platform::fileprovider::DeleteCompletion completionHandler) override;

    std::shared_ptr<platform::foundation::Progress>
    performAction(const platform::fileprovider::ActionIdentifier& actionIdentifier,
                  std::vector<platform::fileprovider::ItemIdentifier> itemIdentifiers,
                  std::function<void(std::exception_ptr error)> completionHandler) override;

    std::shared_ptr<platform::fileprovider::Enumerator>
    enumerator(const platform::fileprovider::ItemIdentifier& containerItemIdentifier,
               const platform::fileprovider::Request& request) override;

private:
    // The common pattern once the checks that need no server have passed.
    std::shared_ptr<platform::foundation::Progress> start(ErrorHandler onError, Body body) const;
    static void fetch(const platform::fileprovider::Domain& domain, const DomainContext& context,
                      const platform::fileprovider::ItemIdentifier& identifier,
                      const platform::fileprovider::FetchCompletion& completionHandler);

    platform::fileprovider::Domain domain_;
    std::shared_ptr<const DomainContext> context_;
};

} // namespace extension

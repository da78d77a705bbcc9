#pragma once

#include "fileprovider/domain_context.h"
#include "platform/fileprovider/item.h"
#include "platform/fileprovider/item_options.h"
#include "platform/fileprovider/replicated_extension.h"

#include <exception>
#include <filesystem>
#include <optional>

namespace extension {

// The creation of a new file or folder on the server from a template the framework hands over.
class CreateItem {
public:
    // The refusal that needs no server (a name never synced, a link or package), else none. A refused
    // link or package is recorded when there is a context to record it in.
    static std::exception_ptr refusalBeforeStart(const DomainContext* context,
                                                 const platform::fileprovider::Item& itemTemplate);

    static void run(const DomainContext& context, const platform::fileprovider::Item& itemTemplate,
                    const std::optional<std::filesystem::path>& contents,
                    platform::fileprovider::CreateItemOptions options,
                    const platform::fileprovider::ChangeCompletion& completionHandler);

    // Equal names after canonical composition; case counts.
    static bool sameName(const std::string& left, const std::string& right);

    static std::string linkAndPackageSentence();
};

} // namespace extension

#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/replicated_extension.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace platform::fileprovider {

// A loaded extension plug-in: a shared library with the entry point of extension_entry.h. It stays
// loaded while any extension object it made lives.
class ExtensionPlugin : public std::enable_shared_from_this<ExtensionPlugin> {
public:
    // Throws std::runtime_error when the library cannot be loaded or has no entry point.
    static std::shared_ptr<ExtensionPlugin> load(const std::filesystem::path& library);
    ~ExtensionPlugin();
    ExtensionPlugin(const ExtensionPlugin&) = delete;
    ExtensionPlugin& operator=(const ExtensionPlugin&) = delete;

    // Throws std::runtime_error when the entry point makes no object.
    std::shared_ptr<ReplicatedExtension> makeExtension(const Domain& domain);
    // The custom actions the plug-in declares; none when it declares none.
    std::vector<ActionDeclaration> declaredActions() const;

private:
    ExtensionPlugin(void* handle, void* entryPoint, void* actionsEntryPoint)
        : handle_(handle), entryPoint_(entryPoint), actionsEntryPoint_(actionsEntryPoint) {}

    void* handle_;
    void* entryPoint_;
    void* actionsEntryPoint_;
};

} // namespace platform::fileprovider

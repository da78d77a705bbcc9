/*
 * Opens a shared library, looks up its entry points by name and makes extension objects through
 * them. The second lookup, for declared actions, may come back null, which declaredActions()
 * answers with an empty list. Each object made holds a reference to the plug-in, so the
 * destructor, which unloads the library, runs only after the last object is gone.
 */
#include "platform/fileprovider/host/extension_plugin.h"

#include "platform/fileprovider/extension_entry.h"

#include <dlfcn.h>
#include <stdexcept>

namespace platform::fileprovider {

std::shared_ptr<ExtensionPlugin> ExtensionPlugin::load(const std::filesystem::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw std::runtime_error(std::string("cannot load the extension plug-in: ") + ::dlerror());
    }
    void* entryPoint = ::dlsym(handle, extensionEntryPointName);
    if (entryPoint == nullptr) {
        ::dlclose(handle);
        throw std::runtime_error("the extension plug-in has no entry point " +
                                 std::string(extensionEntryPointName));
    }
    void* actionsEntryPoint = ::dlsym(handle, actionDeclarationsEntryPointName);
    return std::shared_ptr<ExtensionPlugin>(new ExtensionPlugin(handle, entryPoint, actionsEntryPoint));
}

ExtensionPlugin::~ExtensionPlugin() {
    ::dlclose(handle_);
}

std::shared_ptr<ReplicatedExtension> ExtensionPlugin::makeExtension(const Domain& domain) {
    auto factory = reinterpret_cast<FileProviderExtensionFactory>(entryPoint_);
    ReplicatedExtension* extension = factory(&domain);
    if (extension == nullptr) {
        throw std::runtime_error("the extension plug-in made no extension object");
    }
    // The deleter's captured plugin reference outlasts the delete expression, so the destructor
    // code of the extension, which lives in the library, is still mapped while it runs.
    return std::shared_ptr<ReplicatedExtension>(
        extension, [plugin = shared_from_this()](ReplicatedExtension* made) { delete made; });
}

std::vector<ActionDeclaration> ExtensionPlugin::declaredActions() const {
    std::vector<ActionDeclaration> declarations;
    if (actionsEntryPoint_ != nullptr) {
        reinterpret_cast<FileProviderActionDeclarations>(actionsEntryPoint_)(&declarations);
    }
    return declarations;
}

} // namespace platform::fileprovider

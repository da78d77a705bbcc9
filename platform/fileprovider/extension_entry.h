#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/replicated_extension.h"

#include <vector>

// A plug-in has one C entry point that makes the extension object of a domain; the host owns what it
// answers and deletes it when it stops serving the domain. It answers null when it cannot make one.
//
//     FILEPROVIDER_EXTENSION_ENTRY(MyExtension)
//
// defines the entry point for a class constructed from a `const Domain&`.
//
// A plug-in whose extension performs custom actions declares them with a second entry point, so that the
// file manager can offer them before any domain is served:
//
//     FILEPROVIDER_EXTENSION_ACTIONS(declaredActions)
//
// for a function answering a std::vector<ActionDeclaration>, asked each time the host wants them.
extern "C" {
using FileProviderExtensionFactory =
    platform::fileprovider::ReplicatedExtension* (*)(const platform::fileprovider::Domain* domain);
using FileProviderActionDeclarations =
    void (*)(std::vector<platform::fileprovider::ActionDeclaration>* declarations);
}

namespace platform::fileprovider {
inline constexpr const char* extensionEntryPointName = "fileprovider_make_extension";
inline constexpr const char* actionDeclarationsEntryPointName = "fileprovider_declared_actions";
} // namespace platform::fileprovider

#define FILEPROVIDER_EXTENSION_ENTRY(Type)                                                                   \
    extern "C" __attribute__((visibility("default"))) platform::fileprovider::ReplicatedExtension*           \
    fileprovider_make_extension(const platform::fileprovider::Domain* domain) {                              \
        try {                                                                                                \
            return new Type(*domain);                                                                        \
        } catch (...) {                                                                                      \
            return nullptr;                                                                                  \
        }                                                                                                    \
    }

#define FILEPROVIDER_EXTENSION_ACTIONS(function)                                                             \
    extern "C" __attribute__((visibility("default"))) void fileprovider_declared_actions(                    \
        std::vector<platform::fileprovider::ActionDeclaration>* declarations) {                              \
        try {                                                                                                \
            *declarations = function();                                                                      \
        } catch (...) {                                                                                      \
            declarations->clear();                                                                           \
        }                                                                                                    \
    }

#pragma once

#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/replicated_extension.h"

// A plug-in has one C entry point that makes the extension object of a domain; the host owns what it
// answers and deletes it when it stops serving the domain. It answers null when it cannot make one.
//
//     FILEPROVIDER_EXTENSION_ENTRY(MyExtension)
//
// defines the entry point for a class constructed from a `const Domain&`.
extern "C" {
using FileProviderExtensionFactory =
    platform::fileprovider::ReplicatedExtension* (*)(const platform::fileprovider::Domain* domain);
}

namespace platform::fileprovider {
inline constexpr const char* extensionEntryPointName = "fileprovider_make_extension";
}

#define FILEPROVIDER_EXTENSION_ENTRY(Type)                                                                   \
    extern "C" __attribute__((visibility("default"))) platform::fileprovider::ReplicatedExtension*           \
    fileprovider_make_extension(const platform::fileprovider::Domain* domain) {                              \
        try {                                                                                                \
            return new Type(*domain);                                                                        \
        } catch (...) {                                                                                      \
            return nullptr;                                                                                  \
        }                                                                                                    \
    }

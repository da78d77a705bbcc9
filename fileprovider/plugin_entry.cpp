// The host's entry point: one extension object per domain.

#include "fileprovider/custom_actions.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/fileprovider/extension_entry.h"

FILEPROVIDER_EXTENSION_ENTRY(extension::FileProviderExtension)
FILEPROVIDER_EXTENSION_ACTIONS(extension::CustomActions::declarations)

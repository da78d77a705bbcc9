#pragma once

#include "platform/fileprovider/domain.h"

#include <filesystem>

// Where the host keeps its state, shared by every process of the user:
//
//   $XDG_DATA_HOME/<application folder>/fileprovider/     0700
//       domains.json, domains.lock                         the registered domains
//       host.lock, host.sock                               held and served by the running host
//       domains/<store>/                                   one store per domain (replica.db, contents, tmp)
//       preserved/<display name>/                          unsynced items kept when a domain is removed
//       context-menus.json                                 the file managers' entries the host wrote
//
// A store's name is derived from the domain identifier by a hash, never the identifier itself.
namespace platform::fileprovider::locations {

// Throws foundation::XdgFolderError when neither XDG_DATA_HOME nor HOME names a folder.
std::filesystem::path dataFolder();
std::filesystem::path registryFile();
std::filesystem::path registryLock();
std::filesystem::path hostLock();
std::filesystem::path hostSocket();
std::filesystem::path storeFolder(const DomainIdentifier& identifier);
// The domain's temporary directory, inside its store (the store's layout names it).
std::filesystem::path temporaryFolder(const DomainIdentifier& identifier);
std::filesystem::path preservedFolder();
std::filesystem::path contextMenusRecord();
// The application's folder name, for names the host gives to things outside its own folders.
const char* applicationFolderName();

// Creates the folder and its missing parents with mode 0700 and answers it.
const std::filesystem::path& ensureFolder(const std::filesystem::path& folder);

} // namespace platform::fileprovider::locations

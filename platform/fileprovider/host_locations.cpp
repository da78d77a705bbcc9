#include "platform/fileprovider/host_locations.h"

#include "platform/fileprovider/replica_store.h"
#include "platform/foundation/files.h"
#include "platform/foundation/hex_encoding.h"
#include "platform/foundation/user_folders.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace platform::fileprovider::locations {
namespace {

namespace fs = std::filesystem;

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return foundation::hexEncoded(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace

fs::path dataFolder() {
    return foundation::applicationDataFolder() / "fileprovider";
}
fs::path registryFile() {
    return dataFolder() / "domains.json";
}
fs::path registryLock() {
    return dataFolder() / "domains.lock";
}
fs::path hostLock() {
    return dataFolder() / "host.lock";
}
fs::path hostSocket() {
    return dataFolder() / "host.sock";
}
fs::path storeFolder(const DomainIdentifier& identifier) {
    return dataFolder() / "domains" / sha256Hex(identifier.rawValue).substr(0, 32);
}
fs::path temporaryFolder(const DomainIdentifier& identifier) {
    return ReplicaStore::temporaryFolder(storeFolder(identifier));
}

fs::path preservedFolder() {
    return dataFolder() / "preserved";
}
fs::path contextMenusRecord() {
    return dataFolder() / "context-menus.json";
}
const char* applicationFolderName() {
    return FILEPROVIDER_APPLICATION_FOLDER;
}

const fs::path& ensureFolder(const fs::path& folder) {
    foundation::files::createDirectories(folder, 0700);
    return folder;
}

} // namespace platform::fileprovider::locations

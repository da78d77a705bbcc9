#include "fuzz_target.h"
#include "platform/foundation/files.h"
#include "platform/security/keychain.h"
#include "platform/security/keychain_error.h"

namespace files = platform::foundation::files;
using namespace platform::security;

namespace {

const GenericPasswordQuery query{"com.ormvale.drive", "https://erp.example.com/", std::nullopt};

// The file that holds the items of `query`, found by storing one.
std::filesystem::path itemFile(const Keychain& keychain) {
    Keychain(keychain.folder()).add(query, "seed", Accessibility::afterFirstUnlockThisDeviceOnly);
    for (const auto& entry : std::filesystem::directory_iterator(keychain.folder())) {
        if (entry.path().extension() == ".item") {
            return entry.path();
        }
    }
    return {};
}

} // namespace

// A keychain item file as a damaged disk could leave it: read, then replaced by the next write.
FUZZ_TARGET(keychain_items) {
    static const Keychain keychain(fuzz::scratchFolder() / "keychain");
    static const auto file = itemFile(keychain);
    files::atomicWrite(file, input);
    Keychain writer(keychain.folder());
    try {
        writer.copyMatching(query);
    } catch (const KeychainError&) {
    }
    try {
        writer.update(query, "new");
    } catch (const KeychainError& error) {
        fuzz::require(error.status() == KeychainStatus::itemNotFound, "a damaged file holds no items");
        writer.add(query, "new", Accessibility::afterFirstUnlockThisDeviceOnly);
    }
    fuzz::require(writer.copyMatching(query).data == "new", "the next write replaces a damaged file");
}

#pragma once

#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/domain_removal_mode.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/foundation/error.h"
#include "platform/foundation/progress.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace platform::fileprovider {

// The domain manager, usable from any process of the user: registers and removes domains and talks
// to the running host about one domain. Calls block until the host answered. When no host answers,
// adding a domain and the calls that need the host start the host program (found beside the calling
// program or on PATH); calls that need the host throw foundation::Error providerNotFound when none
// can be started.
class Manager {
public:
    // Registers the domain (replacing one with the same identifier) and lets the host serve it. Throws
    // InvalidNameError when the identifier or display name cannot be one path component.
    static void addDomain(const Domain& domain);

    // Unregisters the domain and deletes its store; with preserveDirtyUserData answers the folder that
    // now holds the unsynced items, or none when there were none.
    static std::optional<std::filesystem::path> removeDomain(const Domain& domain, DomainRemovalMode mode);

    // None when the domain is not registered.
    static std::optional<Manager> forDomain(const Domain& domain);

    const Domain& domain() const { return domain_; }

    // Makes the host follow the domain's working set (whatever the container).
    void signalEnumerator(const ItemIdentifier& containerItemIdentifier) const;
    // A notAuthenticated error resolved resumes a suspended domain.
    void signalErrorResolved(const foundation::Error& error) const;
    // Drops the item's downloaded contents (of every file below a folder); the next read downloads them
    // again. Contents with changes not yet synced are kept, and the call fails.
    void evictItem(const ItemIdentifier& itemIdentifier) const;
    // Where the item appears to the user; foundation::Error noSuchItem for an item the host does not show.
    std::filesystem::path userVisibleUrl(const ItemIdentifier& itemIdentifier) const;
    // The domain's private temporary folder (0700), on the same file system as its store.
    std::filesystem::path temporaryDirectory() const;
    // The running transfers of the kind, as counted at this moment; total 0 when none run. When no host
    // runs, the answer is total 0 and the host program is started without waiting for it, so that a
    // caller that asks again and again (the application's live refresh) brings back a host that ended.
    std::shared_ptr<foundation::Progress> globalProgress(foundation::Progress::FileOperationKind kind) const;

private:
    explicit Manager(Domain domain) : domain_(std::move(domain)) {}

    Domain domain_;
};

} // namespace platform::fileprovider

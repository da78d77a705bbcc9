#include "platform/fileprovider/domain_removal.h"

#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/replica_store.h"
#include "platform/foundation/files.h"

#include <cerrno>
#include <map>
#include <sys/stat.h>

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

bool keepsLocalChanges(const ReplicaItem& item) {
    if (item.deletePending) {
        return false;
    }
    if (item.isNew || item.excluded || item.pendingFields.contains(ItemFields::contents)) {
        return true;
    }
    return !item.contentFile.empty() && !item.isFolder &&
           item.pendingFields.intersects(ItemFields::filename | ItemFields::parentItemIdentifier);
}

// The path below the root, or none when the item is not reachable from the root through valid names.
std::optional<fs::path> relativePath(const ReplicaItem& item,
                                     const std::map<ItemId, const ReplicaItem*>& all) {
    std::vector<const std::string*> names;
    const ReplicaItem* current = &item;
    while (current->id != rootItem) {
        if (current->deletePending || !isValidPathComponent(current->filename) || names.size() > all.size()) {
            return std::nullopt;
        }
        names.push_back(&current->filename);
        auto parent = all.find(current->parent);
        if (parent == all.end()) {
            return std::nullopt;
        }
        current = parent->second;
    }
    fs::path path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path /= **name;
    }
    return path;
}

fs::path freshFolder(const std::string& displayName) {
    fs::path parent = locations::ensureFolder(locations::preservedFolder());
    for (int number = 1;; ++number) {
        fs::path candidate =
            parent / (number == 1 ? displayName : displayName + " " + std::to_string(number));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            files::throwErrno("cannot create folder", candidate, errno);
        }
    }
}

void moveInto(const fs::path& from, const fs::path& to) {
    files::createDirectories(to.parent_path(), 0700);
    files::moveFile(from, to);
    if (::chmod(to.c_str(), 0600) != 0) {
        files::throwErrno("cannot set file mode", to, errno);
    }
}

std::optional<fs::path> preserve(const Domain& domain, const fs::path& store) {
    ReplicaStore::State state = ReplicaStore::load(store);
    std::map<ItemId, const ReplicaItem*> all;
    for (const auto& item : state.items) {
        all.emplace(item.id, &item);
    }
    std::optional<fs::path> kept;
    for (const auto& item : state.items) {
        if (!keepsLocalChanges(item)) {
            continue;
        }
        auto path = relativePath(item, all);
        if (!path) {
            continue;
        }
        if (!kept) {
            kept = freshFolder(folderNameOf(domain.displayName));
        }
        if (item.isFolder) {
            files::createDirectories(*kept / *path, 0700);
        } else if (!item.contentFile.empty() &&
                   fs::exists(ReplicaStore::contentPath(store, item.contentFile))) {
            moveInto(ReplicaStore::contentPath(store, item.contentFile), *kept / *path);
        }
    }
    return kept;
}

} // namespace

std::optional<fs::path> removeDomainStore(const Domain& domain, DomainRemovalMode mode) {
    DomainRegistry::checkNames(domain);
    fs::path store = locations::storeFolder(domain.identifier);
    std::optional<fs::path> kept;
    if (mode == DomainRemovalMode::preserveDirtyUserData && fs::exists(store)) {
        kept = preserve(domain, store);
    }
    fs::remove_all(store);
    if (kept) {
        hostLog().notice("kept unsynced items of %{public}s", printableName(domain.identifier.rawValue));
    }
    return kept;
}

} // namespace platform::fileprovider

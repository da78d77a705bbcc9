#include "fuzz_target.h"
#include "platform/fileprovider/replica_store.h"
#include "platform/foundation/files.h"

#include <filesystem>
#include <map>
#include <set>

namespace files = platform::foundation::files;
namespace fs = std::filesystem;
using namespace platform::fileprovider;

namespace {

bool reachesTheRoot(const std::map<ItemId, const ReplicaItem*>& byId, const ReplicaItem& item) {
    ItemId at = item.id;
    for (std::size_t steps = 0; steps <= byId.size(); ++steps) {
        if (at == rootItem) {
            return true;
        }
        auto found = byId.find(at);
        if (found == byId.end()) {
            return false;
        }
        at = found->second->parent;
    }
    return false;
}

} // namespace

// An older "replica.json" as a damaged disk or an older version leaves it: the store that opens on it
// holds numbered items under the root, names only content files of its own folder, and keeps nothing
// that no record names.
FUZZ_TARGET(replica_store) {
    const auto folder = fuzz::scratchFolder() / "store";
    fs::remove_all(folder);
    files::createDirectories(folder, 0700);
    files::atomicWrite(folder / "replica.json", input);

    auto state = ReplicaStore::load(folder);

    fuzz::require(!fs::exists(folder / "replica.json"), "the older file is read once");
    std::map<ItemId, const ReplicaItem*> byId;
    for (const auto& item : state.items) {
        fuzz::require(item.id != noItem && item.id < state.nextId, "numbers are below the next number");
        fuzz::require(byId.emplace(item.id, &item).second, "numbers are unique");
    }
    std::set<std::string> named;
    for (const auto& item : state.items) {
        fuzz::require(reachesTheRoot(byId, item), "every item's parents lead to the root");
        fuzz::require(!item.pendingFields.contains(ItemFields::contents) || item.hasCurrentContents(),
                      "pending contents have their file");
        if (item.hasCurrentContents()) {
            fuzz::require(ReplicaStore::isContentFileName(item.contentFile) &&
                              fs::is_regular_file(ReplicaStore::contentPath(folder, item.contentFile)),
                          "a named content file is one of the store's own and exists");
            named.insert(item.contentFile);
        }
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / "contents", error)) {
        fuzz::require(named.contains(entry.path().filename().string()), "no content file is left unnamed");
    }
}

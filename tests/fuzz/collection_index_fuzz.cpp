#include "drivekit/collection_index.h"
#include "fuzz_target.h"
#include "platform/foundation/files.h"

namespace files = platform::foundation::files;

// The index file: what it loads is what it saves, and what it saves loads the same.
FUZZ_TARGET(collection_index) {
    const auto file = fuzz::scratchFolder() / "index-fuzz.json";
    files::atomicWrite(file, input);
    drivekit::CollectionIndex loaded(file);
    auto listed = loaded.listedCollections();
    auto dirty = loaded.dirty();
    auto pinned = loaded.pinned();
    loaded.setCursor(loaded.cursor().value_or("") + "+fuzz");
    drivekit::CollectionIndex reloaded(file);
    fuzz::require(reloaded.cursor() == loaded.cursor(), "the cursor reads back");
    fuzz::require(reloaded.listedCollections() == listed, "the listings read back");
    fuzz::require(reloaded.dirty() == dirty && reloaded.pinned() == pinned,
                  "dirty and pinned keys read back");
    for (const auto& collection : listed) {
        for (const auto& key : reloaded.removed(collection, {})) {
            auto before = loaded.record(key);
            auto after = reloaded.record(key);
            fuzz::require(before.has_value() == after.has_value(), "records read back");
            if (before && after) {
                fuzz::require(before->parent == after->parent, "a record's parent reads back");
            }
        }
    }
}

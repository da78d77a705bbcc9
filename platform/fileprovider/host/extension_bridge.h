#pragma once

#include "platform/fileprovider/custom_action.h"
#include "platform/fileprovider/host/completion.h"
#include "platform/fileprovider/host/transfer_progress.h"
#include "platform/fileprovider/replicated_extension.h"
#include "platform/foundation/progress.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::fileprovider {

// The replica's side of the extension: every call made, then waited for on the calling thread. A
// wait ends with ExtensionTimeoutError once the call has made no progress for the stall bound (its
// progress moved no unit, and for a fetch no byte arrived in the domain's temporary folder), however
// long the whole transfer takes; the call's progress is then cancelled. An answer that comes after the
// wait gave up is dropped, and a file it hands over is removed. The extension's own errors are thrown
// as they came.
//
// Takes no lock of the replica: call it with none held.
class ExtensionBridge {
public:
    struct Options {
        // None waits as long as it takes.
        std::optional<std::chrono::milliseconds> stallTimeout;
        // Where the extension writes downloads; its growth counts as a fetch's progress.
        std::filesystem::path temporaryFolder;
    };

    struct Fetched {
        std::filesystem::path file;
        std::shared_ptr<const Item> item;
    };
    struct Changed {
        std::shared_ptr<const Item> item;
        ItemFields stillPendingFields;
        bool shouldFetchContent = false;
    };
    struct ListingPage {
        ItemList items;
        std::optional<Page> nextPage;
    };
    struct ChangesPage {
        ItemList updated;
        std::vector<ItemIdentifier> deleted;
        SyncAnchor anchor;
        bool moreComing = false;
    };

    ExtensionBridge(std::shared_ptr<ReplicatedExtension> extension, Options options);

    std::shared_ptr<const Item> item(const ItemIdentifier& identifier);
    Fetched fetchContents(const ItemIdentifier& identifier, const ItemVersion& version);
    Changed createItem(std::shared_ptr<const Item> itemTemplate, ItemFields fields,
                       const std::optional<std::filesystem::path>& contents, CreateItemOptions options);
    Changed modifyItem(std::shared_ptr<const Item> item, const ItemVersion& baseVersion, ItemFields fields,
                       const std::optional<std::filesystem::path>& contents);
    void deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                    DeleteItemOptions options);
    void performAction(const ActionIdentifier& action, std::vector<ItemIdentifier> identifiers);

    // An enumerator for the container; throws noSuchItem when the extension makes none.
    std::shared_ptr<Enumerator> enumerator(const ItemIdentifier& container);
    // One page, asked for only after the call that answered the previous page has returned, as the
    // framework does: the extension may still be storing that page when it hands it over.
    ListingPage listPage(Enumerator& enumerator, const Page& page);
    // Every page from the first.
    ItemList listAll(Enumerator& enumerator);
    // Every item of the container, through an enumerator made for this listing alone.
    ItemList listContainer(const ItemIdentifier& container);
    std::optional<SyncAnchor> currentAnchor(Enumerator& enumerator);
    ChangesPage changes(Enumerator& enumerator, const SyncAnchor& anchor);

    std::shared_ptr<foundation::Progress> globalProgress(foundation::Progress::FileOperationKind kind) const;

private:
    struct ReleaseSignal;

    // Waits for the answer while `activity` keeps changing; gives up after the stall bound.
    template <typename Answer>
    Answer await(const Completion<Answer>& completion, const std::function<std::int64_t()>& activity,
                 const char* call);
    std::function<std::int64_t()> activityOf(std::shared_ptr<foundation::Progress> progress,
                                             bool watchDownloads) const;
    void awaitRelease(ReleaseSignal& signal, const char* call);
    std::int64_t downloadedBytes() const;

    std::shared_ptr<ReplicatedExtension> extension_;
    Options options_;
    TransferProgress downloads_;
    TransferProgress uploads_;
};

} // namespace platform::fileprovider

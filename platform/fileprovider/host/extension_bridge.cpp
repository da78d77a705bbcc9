#include "platform/fileprovider/host/extension_bridge.h"

#include "platform/fileprovider/host_log.h"
#include "platform/foundation/error.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

// Lock order: none of the bridge's mutexes (the observers', the release signals', the transfer
// counters') is held while another is taken.

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::FileProviderErrorCode;
using foundation::Progress;
using Clock = std::chrono::steady_clock;

// How long a finished page's call may keep its observer before the next page is asked for anyway.
constexpr std::chrono::milliseconds releaseBoundWithoutTimeout{30000};

std::chrono::milliseconds pollInterval(std::optional<std::chrono::milliseconds> stall) {
    if (!stall) {
        return std::chrono::milliseconds(250);
    }
    return std::clamp(*stall / 4, std::chrono::milliseconds(2), std::chrono::milliseconds(250));
}

} // namespace

struct ExtensionBridge::ReleaseSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

namespace {

// Told when the extension drops the last reference to an observer, that is when the call that
// answered through it has returned.
class ReleaseNotice {
public:
    explicit ReleaseNotice(std::function<void()> onRelease) : onRelease_(std::move(onRelease)) {}
    ~ReleaseNotice() { onRelease_(); }
    ReleaseNotice(const ReleaseNotice&) = delete;
    ReleaseNotice& operator=(const ReleaseNotice&) = delete;

private:
    std::function<void()> onRelease_;
};

class ListingObserver final : public EnumerationObserver {
public:
    struct Answer {
        ItemList items;
        std::optional<Page> nextPage;
        std::exception_ptr error;
    };

    ListingObserver(Completion<Answer> completion, std::shared_ptr<std::atomic<std::int64_t>> batches,
                    std::function<void()> onRelease)
        : completion_(std::move(completion)), batches_(std::move(batches)), notice_(std::move(onRelease)) {}

    void didEnumerateItems(ItemList items) override {
        std::lock_guard lock(mutex_);
        items_.insert(items_.end(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        batches_->fetch_add(1);
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override {
        std::lock_guard lock(mutex_);
        completion_.deliver(Answer{std::move(items_), std::move(nextPage), nullptr});
    }
    void finishEnumeratingWithError(std::exception_ptr error) override {
        completion_.deliver(Answer{{}, std::nullopt, error});
    }

private:
    Completion<Answer> completion_;
    std::shared_ptr<std::atomic<std::int64_t>> batches_;
    ReleaseNotice notice_;
    std::mutex mutex_;
    ItemList items_;
};

class ChangeCollector final : public ChangeObserver {
public:
    struct Answer {
        ItemList updated;
        std::vector<ItemIdentifier> deleted;
        SyncAnchor anchor;
        bool moreComing = false;
        std::exception_ptr error;
    };

    ChangeCollector(Completion<Answer> completion, std::function<void()> onRelease)
        : completion_(std::move(completion)), notice_(std::move(onRelease)) {}

    void didUpdateItems(std::vector<std::shared_ptr<const Item>> updatedItems) override {
        std::lock_guard lock(mutex_);
        updated_.insert(updated_.end(), updatedItems.begin(), updatedItems.end());
    }
    void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> deletedItemIdentifiers) override {
        std::lock_guard lock(mutex_);
        deleted_.insert(deleted_.end(), deletedItemIdentifiers.begin(), deletedItemIdentifiers.end());
    }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        std::lock_guard lock(mutex_);
        completion_.deliver(
            Answer{std::move(updated_), std::move(deleted_), std::move(anchor), moreComing, nullptr});
    }
    void finishEnumeratingWithError(std::exception_ptr error) override {
        completion_.deliver(Answer{{}, {}, {}, false, error});
    }

private:
    Completion<Answer> completion_;
    ReleaseNotice notice_;
    std::mutex mutex_;
    ItemList updated_;
    std::vector<ItemIdentifier> deleted_;
};

struct FetchAnswer {
    std::optional<fs::path> file;
    std::shared_ptr<const Item> item;
    std::exception_ptr error;
};

struct ChangeAnswer {
    std::shared_ptr<const Item> item;
    ItemFields stillPendingFields;
    bool shouldFetchContent = false;
    std::exception_ptr error;
};

} // namespace

ExtensionBridge::ExtensionBridge(std::shared_ptr<ReplicatedExtension> extension, Options options)
    : extension_(std::move(extension)), options_(std::move(options)) {}

template <typename Answer>
Answer ExtensionBridge::await(const Completion<Answer>& completion,
                              const std::function<std::int64_t()>& activity, const char* call) {
    auto interval = pollInterval(options_.stallTimeout);
    std::int64_t seen = activity();
    auto lastMove = Clock::now();
    while (true) {
        if (auto answer = completion.waitFor(interval)) {
            return std::move(*answer);
        }
        std::int64_t now = activity();
        if (now != seen) {
            seen = now;
            lastMove = Clock::now();
            continue;
        }
        if (options_.stallTimeout && Clock::now() - lastMove >= *options_.stallTimeout &&
            completion.abandon()) {
            throw ExtensionTimeoutError(std::string("the extension made no progress with ") + call);
        }
    }
}

std::function<std::int64_t()> ExtensionBridge::activityOf(std::shared_ptr<Progress> progress,
                                                          bool watchDownloads) const {
    return [this, progress = std::move(progress), watchDownloads] {
        std::int64_t signature = 0;
        if (progress) {
            signature += progress->completedUnitCount() * 31 + progress->totalUnitCount();
        }
        if (watchDownloads) {
            signature += downloadedBytes() * 7;
        }
        return signature;
    };
}

std::int64_t ExtensionBridge::downloadedBytes() const {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(options_.temporaryFolder, error)) {
        std::error_code ignored;
        auto size = entry.file_size(ignored);
        if (!ignored) {
            total += std::int64_t(size);
        }
    }
    return total;
}

void ExtensionBridge::awaitRelease(ReleaseSignal& signal, const char* call) {
    std::unique_lock lock(signal.mutex);
    auto bound = options_.stallTimeout.value_or(releaseBoundWithoutTimeout);
    if (!signal.changed.wait_for(lock, bound, [&] { return signal.released; })) {
        hostLog().error("the extension still holds the observer of %{public}s; asking for more anyway", call);
    }
}

std::shared_ptr<const Item> ExtensionBridge::item(const ItemIdentifier& identifier) {
    using Answer = std::pair<std::shared_ptr<const Item>, std::exception_ptr>;
    Completion<Answer> completion;
    auto progress = extension_->item(identifier, Request{}, [completion](auto item, auto error) {
        completion.deliver({item, error});
    });
    auto [found, error] = await(completion, activityOf(progress, false), "an item");
    if (error) {
        std::rethrow_exception(error);
    }
    if (!found) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return found;
}

ExtensionBridge::Fetched ExtensionBridge::fetchContents(const ItemIdentifier& identifier,
                                                        const ItemVersion& version) {
    Completion<FetchAnswer> completion;
    auto transfer = downloads_.begin();
    auto progress = extension_->fetchContents(
        identifier, version, Request{}, [completion](auto file, auto item, auto error) {
            if (!completion.deliver(FetchAnswer{file, item, error}) && file) {
                std::error_code ignored;
                fs::remove(*file, ignored);
            }
        });
    transfer->setProgress(progress);
    FetchAnswer answer;
    try {
        answer = await(completion, activityOf(progress, true), "a fetch");
    } catch (const ExtensionTimeoutError&) {
        if (progress) {
            progress->cancel();
        }
        throw;
    }
    if (answer.error) {
        if (answer.file) {
            std::error_code ignored;
            fs::remove(*answer.file, ignored);
        }
        std::rethrow_exception(answer.error);
    }
    if (!answer.file) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return Fetched{std::move(*answer.file), std::move(answer.item)};
}

namespace {

ExtensionBridge::Changed changedFrom(ChangeAnswer answer) {
    if (answer.error) {
        std::rethrow_exception(answer.error);
    }
    return ExtensionBridge::Changed{std::move(answer.item), answer.stillPendingFields,
                                    answer.shouldFetchContent};
}

} // namespace

ExtensionBridge::Changed ExtensionBridge::createItem(std::shared_ptr<const Item> itemTemplate,
                                                     ItemFields fields,
                                                     const std::optional<fs::path>& contents,
                                                     CreateItemOptions options) {
    Completion<ChangeAnswer> completion;
    auto transfer = contents ? uploads_.begin() : nullptr;
    auto progress =
        extension_->createItem(std::move(itemTemplate), fields, contents, options, Request{},
                               [completion](auto item, ItemFields pending, bool fetch, auto error) {
                                   completion.deliver(ChangeAnswer{item, pending, fetch, error});
                               });
    if (transfer) {
        transfer->setProgress(progress);
    }
    try {
        return changedFrom(await(completion, activityOf(progress, false), "a creation"));
    } catch (const ExtensionTimeoutError&) {
        if (progress) {
            progress->cancel();
        }
        throw;
    }
}

ExtensionBridge::Changed ExtensionBridge::modifyItem(std::shared_ptr<const Item> item,
                                                     const ItemVersion& baseVersion, ItemFields fields,
                                                     const std::optional<fs::path>& contents) {
    Completion<ChangeAnswer> completion;
    auto transfer = contents ? uploads_.begin() : nullptr;
    auto progress =
        extension_->modifyItem(std::move(item), baseVersion, fields, contents, ModifyItemOptions{}, Request{},
                               [completion](auto answered, ItemFields pending, bool fetch, auto error) {
                                   completion.deliver(ChangeAnswer{answered, pending, fetch, error});
                               });
    if (transfer) {
        transfer->setProgress(progress);
    }
    try {
        return changedFrom(await(completion, activityOf(progress, false), "a modification"));
    } catch (const ExtensionTimeoutError&) {
        if (progress) {
            progress->cancel();
        }
        throw;
    }
}

void ExtensionBridge::deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                                 DeleteItemOptions options) {
    Completion<std::exception_ptr> completion;
    auto progress =
        extension_->deleteItem(identifier, baseVersion, options, Request{},
                               [completion](std::exception_ptr error) { completion.deliver(error); });
    if (auto error = await(completion, activityOf(progress, false), "a deletion")) {
        std::rethrow_exception(error);
    }
}

void ExtensionBridge::performAction(const ActionIdentifier& action, std::vector<ItemIdentifier> identifiers) {
    auto* custom = dynamic_cast<CustomAction*>(extension_.get());
    if (custom == nullptr) {
        throw Error::cocoa(foundation::CocoaErrorCode::featureUnsupported);
    }
    Completion<std::exception_ptr> completion;
    auto progress =
        custom->performAction(action, std::move(identifiers),
                              [completion](std::exception_ptr error) { completion.deliver(error); });
    if (auto error = await(completion, activityOf(progress, false), "an action")) {
        std::rethrow_exception(error);
    }
}

std::shared_ptr<Enumerator> ExtensionBridge::enumerator(const ItemIdentifier& container) {
    auto made = extension_->enumerator(container, Request{});
    if (!made) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return made;
}

ExtensionBridge::ListingPage ExtensionBridge::listPage(Enumerator& enumerator, const Page& page) {
    Completion<ListingObserver::Answer> completion;
    auto signal = std::make_shared<ReleaseSignal>();
    auto batches = std::make_shared<std::atomic<std::int64_t>>(0);
    {
        auto observer =
            std::make_shared<ListingObserver>(completion, batches, [signal] { signal->release(); });
        enumerator.enumerateItems(observer, page);
    }
    auto answer = await(
        completion, [batches] { return batches->load(); }, "a listing");
    awaitRelease(*signal, "a listing");
    if (answer.error) {
        std::rethrow_exception(answer.error);
    }
    return ListingPage{std::move(answer.items), std::move(answer.nextPage)};
}

ItemList ExtensionBridge::listContainer(const ItemIdentifier& container) {
    auto made = enumerator(container);
    ItemList items;
    try {
        items = listAll(*made);
    } catch (...) {
        made->invalidate();
        throw;
    }
    made->invalidate();
    return items;
}

ItemList ExtensionBridge::listAll(Enumerator& enumerator) {
    ItemList all;
    Page page = Page::initialPageSortedByName;
    while (true) {
        auto answer = listPage(enumerator, page);
        all.insert(all.end(), std::make_move_iterator(answer.items.begin()),
                   std::make_move_iterator(answer.items.end()));
        if (!answer.nextPage) {
            return all;
        }
        page = std::move(*answer.nextPage);
    }
}

std::optional<SyncAnchor> ExtensionBridge::currentAnchor(Enumerator& enumerator) {
    Completion<std::optional<SyncAnchor>> completion;
    enumerator.currentSyncAnchor(
        [completion](std::optional<SyncAnchor> anchor) { completion.deliver(anchor); });
    return await(
        completion, [] { return std::int64_t(0); }, "the current sync anchor");
}

ExtensionBridge::ChangesPage ExtensionBridge::changes(Enumerator& enumerator, const SyncAnchor& anchor) {
    Completion<ChangeCollector::Answer> completion;
    auto signal = std::make_shared<ReleaseSignal>();
    {
        auto observer = std::make_shared<ChangeCollector>(completion, [signal] { signal->release(); });
        enumerator.enumerateChanges(observer, anchor);
    }
    auto answer = await(
        completion, [] { return std::int64_t(0); }, "the changes");
    awaitRelease(*signal, "the changes");
    if (answer.error) {
        std::rethrow_exception(answer.error);
    }
    return ChangesPage{std::move(answer.updated), std::move(answer.deleted), std::move(answer.anchor),
                       answer.moreComing};
}

std::shared_ptr<Progress> ExtensionBridge::globalProgress(Progress::FileOperationKind kind) const {
    return kind == Progress::FileOperationKind::uploading ? uploads_.snapshot() : downloads_.snapshot();
}

} // namespace platform::fileprovider

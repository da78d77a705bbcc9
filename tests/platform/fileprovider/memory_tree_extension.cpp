#include "memory_tree_extension.h"

#include "platform/fileprovider/manager.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"

namespace fileprovider_test {
namespace {

using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::Progress;
namespace files = platform::foundation::files;

std::exception_ptr noSuchItem() {
    return std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::noSuchItem));
}

std::shared_ptr<Progress> oneUnit() {
    return std::make_shared<Progress>(1);
}

std::optional<std::string> bytesAt(const std::optional<std::filesystem::path>& file) {
    if (!file) {
        return std::nullopt;
    }
    return files::readFile(*file);
}

class ContainerEnumerator final : public Enumerator {
public:
    ContainerEnumerator(MemoryTreeExtension& extension, ItemIdentifier container)
        : extension_(extension), container_(std::move(container)),
          key_(MemoryTreeExtension::keyFor(container_)) {}

    void invalidate() override {}

    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) override {
        extension_.calls->add(
            {.method = "enumerateItems", .identifier = container_, .anchor = page.rawValue});
        auto failure = extension_.script->takeFailure("enumerateItems");
        extension_.answerLater("enumerateItems", [this, observer, page, failure] {
            if (failure) {
                observer->finishEnumeratingWithError(failure);
                return;
            }
            auto children = extension_.tree->children(key_);
            size_t offset = page == Page::initialPageSortedByName || page == Page::initialPageSortedByDate
                                ? 0
                                : std::stoul(page.rawValue);
            size_t end = std::min(children.size(), offset + extension_.script->containerPageSize);
            ItemList items;
            for (size_t i = offset; i < end; ++i) {
                items.push_back(extension_.itemFor(children[i]));
            }
            observer->didEnumerateItems(std::move(items));
            observer->finishEnumeratingUpToPage(
                end < children.size() ? std::optional(Page{std::to_string(end)}) : std::nullopt);
        });
    }

private:
    MemoryTreeExtension& extension_;
    ItemIdentifier container_;
    std::string key_;
};

class WorkingSetEnumerator final : public Enumerator {
public:
    explicit WorkingSetEnumerator(MemoryTreeExtension& extension) : extension_(extension) {}

    void invalidate() override {}

    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) override {
        extension_.calls->add(
            {.method = "enumerateItems", .identifier = ItemIdentifier::workingSet, .anchor = page.rawValue});
        extension_.answerLater("enumerateItems", [this, observer] {
            ItemList items;
            for (const auto& node : extension_.tree->all()) {
                items.push_back(extension_.itemFor(node));
            }
            observer->didEnumerateItems(std::move(items));
            observer->finishEnumeratingUpToPage(std::nullopt);
        });
    }

    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
        // The options say how many earlier change enumerations had not returned when this one was asked.
        extension_.calls->add({.method = "enumerateChanges",
                               .identifier = ItemIdentifier::workingSet,
                               .options = std::uint64_t(extension_.changesRunning.load()),
                               .anchor = anchor.rawValue});
        extension_.changesRunning += 1;
        auto failure = extension_.script->takeFailure("enumerateChanges");
        extension_.answerLater("enumerateChanges", [this, observer, anchor, failure] {
            // Like the real extension, it stores the page after it handed it over.
            struct Finished {
                MemoryTreeExtension& extension;
                ~Finished() {
                    extension.script->passGate("storeChanges");
                    extension.changesRunning -= 1;
                }
            } finished{extension_};
            if (failure) {
                observer->finishEnumeratingWithError(failure);
                return;
            }
            auto changes = extension_.tree->changesSince(std::stoull(anchor.rawValue),
                                                         extension_.script->changeBatchSize);
            if (!changes) {
                observer->finishEnumeratingWithError(
                    std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::syncAnchorExpired)));
                return;
            }
            ItemList updated;
            for (const auto& node : changes->updated) {
                updated.push_back(extension_.itemFor(node));
            }
            std::vector<ItemIdentifier> deleted;
            for (const auto& key : changes->deleted) {
                deleted.push_back(ItemIdentifier{key});
            }
            if (!updated.empty()) {
                observer->didUpdateItems(std::move(updated));
            }
            if (!deleted.empty()) {
                observer->didDeleteItemsWithIdentifiers(std::move(deleted));
            }
            observer->finishEnumeratingChangesUpToSyncAnchor(SyncAnchor{std::to_string(changes->upTo)},
                                                             changes->moreComing ||
                                                                 extension_.script->endlessFeed);
        });
    }

    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completionHandler) override {
        extension_.calls->add({.method = "currentSyncAnchor", .identifier = ItemIdentifier::workingSet});
        extension_.answerLater("currentSyncAnchor", [this, completionHandler] {
            completionHandler(SyncAnchor{std::to_string(extension_.tree->generation())});
        });
    }

private:
    MemoryTreeExtension& extension_;
};

} // namespace

void CallLog::add(ExtensionCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<ExtensionCall> CallLog::all() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ExtensionCall> CallLog::named(const std::string& method) const {
    std::vector<ExtensionCall> found;
    for (auto& call : all()) {
        if (call.method == method) {
            found.push_back(call);
        }
    }
    return found;
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void Script::failNext(const std::string& method, std::exception_ptr error, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) {
        failures_[method].push_back(error);
    }
}

std::exception_ptr Script::takeFailure(const std::string& method) {
    std::lock_guard lock(mutex_);
    auto& queue = failures_[method];
    if (queue.empty()) {
        return nullptr;
    }
    auto error = queue.front();
    queue.pop_front();
    return error;
}

void Script::hold(const std::string& method) {
    std::lock_guard lock(mutex_);
    held_.insert(method);
}

void Script::release(const std::string& method) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(method);
    }
    changed_.notify_all();
}

void Script::passGate(const std::string& method) {
    std::unique_lock lock(mutex_);
    if (!held_.contains(method)) {
        return;
    }
    waiting_[method] += 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.contains(method); });
    waiting_[method] -= 1;
}

bool Script::waitUntilHeld(const std::string& method, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_[method] > 0; });
}

MemoryTreeExtension::MemoryTreeExtension(Domain domain, std::shared_ptr<MemoryTree> tree,
                                         std::shared_ptr<CallLog> calls, std::shared_ptr<Script> script)
    : tree(std::move(tree)), calls(std::move(calls)), script(std::move(script)), domain_(std::move(domain)) {}

MemoryTreeExtension::~MemoryTreeExtension() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

void MemoryTreeExtension::invalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
}

bool MemoryTreeExtension::isInvalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

void MemoryTreeExtension::answerLater(const std::string& method, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, method, job = std::move(job)] {
        script->passGate(method);
        job();
    });
}

std::string MemoryTreeExtension::keyFor(const ItemIdentifier& identifier) {
    return identifier == ItemIdentifier::rootContainer ? MemoryTree::rootKey : identifier.rawValue;
}

std::shared_ptr<const Item> MemoryTreeExtension::itemFor(const MemoryNode& node) const {
    bool isRoot = node.identifier == MemoryTree::rootKey;
    ItemSnapshot::Values values;
    values.itemIdentifier = isRoot ? ItemIdentifier::rootContainer : ItemIdentifier{node.identifier};
    values.parentItemIdentifier =
        node.parent == MemoryTree::rootKey ? ItemIdentifier::rootContainer : ItemIdentifier{node.parent};
    values.filename = isRoot ? domain_.displayName : node.name;
    values.contentType =
        node.isFolder
            ? ContentType::folder()
            : ContentType::fromFilenameExtension(pathExtension(node.name)).value_or(ContentType::data());
    values.capabilities = node.capabilities;
    values.itemVersion = ItemVersion{node.isFolder ? "folder" : "c" + std::to_string(node.contentGeneration),
                                     "m" + std::to_string(node.metadataGeneration)};
    if (!node.isFolder) {
        values.documentSize = std::int64_t(node.contents.size());
    }
    return std::make_shared<ItemSnapshot>(std::move(values));
}

std::shared_ptr<Progress> MemoryTreeExtension::item(const ItemIdentifier& identifier, const Request&,
                                                    ItemCompletion completionHandler) {
    calls->add({.method = "item", .identifier = identifier});
    auto failure = script->takeFailure("item");
    answerLater("item", [this, identifier, failure, completionHandler] {
        auto node = tree->node(keyFor(identifier));
        if (failure || !node) {
            completionHandler(nullptr, failure ? failure : noSuchItem());
            return;
        }
        completionHandler(itemFor(*node), nullptr);
    });
    return oneUnit();
}

std::shared_ptr<Progress>
MemoryTreeExtension::fetchContents(const ItemIdentifier& itemIdentifier,
                                   const std::optional<ItemVersion>& requestedVersion, const Request&,
                                   FetchCompletion completionHandler) {
    calls->add({.method = "fetchContents", .identifier = itemIdentifier, .version = requestedVersion});
    auto failure = script->takeFailure("fetchContents");
    auto progress = oneUnit();
    answerLater("fetchContents", [this, itemIdentifier, failure, completionHandler, progress] {
        auto node = tree->node(keyFor(itemIdentifier));
        if (failure || !node) {
            completionHandler(std::nullopt, nullptr, failure ? failure : noSuchItem());
            return;
        }
        try {
            auto manager = Manager::forDomain(domain_);
            if (!manager) {
                throw Error::fileProvider(FileProviderErrorCode::providerNotFound);
            }
            auto file = files::makeTemporaryFile(manager->temporaryDirectory(), "fetch");
            if (script->fetchSteps > 0) {
                progress->setTotalUnitCount(script->fetchSteps);
                for (int step = 1; step <= script->fetchSteps; ++step) {
                    std::this_thread::sleep_for(script->fetchStepDelay);
                    progress->setCompletedUnitCount(step);
                }
            }
            files::atomicWrite(file, node->contents);
            progress->setCompletedUnitCount(progress->totalUnitCount());
            completionHandler(file, itemFor(*node), nullptr);
        } catch (...) {
            completionHandler(std::nullopt, nullptr, std::current_exception());
        }
    });
    return progress;
}

std::shared_ptr<Progress>
MemoryTreeExtension::createItem(std::shared_ptr<const Item> itemTemplate, ItemFields fields,
                                const std::optional<std::filesystem::path>& contents,
                                CreateItemOptions options, const Request&,
                                ChangeCompletion completionHandler) {
    auto type = itemTemplate->contentType();
    auto bytes = bytesAt(contents);
    calls->add({.method = "createItem",
                .identifier = itemTemplate->itemIdentifier(),
                .parent = itemTemplate->parentItemIdentifier(),
                .filename = itemTemplate->filename(),
                .contentType = type ? std::optional(type->identifier()) : std::nullopt,
                .fields = fields,
                .options = options.rawValue(),
                .contents = bytes});
    auto failure = script->takeFailure("createItem");
    answerLater("createItem", [this, itemTemplate, options, bytes, failure, completionHandler, type] {
        if (failure) {
            completionHandler(nullptr, ItemFields{}, false, failure);
            return;
        }
        std::string parent = keyFor(itemTemplate->parentItemIdentifier());
        bool isFolder = type && type->conforms(ContentType::folder());
        if (!tree->node(parent)) {
            completionHandler(nullptr, ItemFields{}, false, noSuchItem());
            return;
        }
        if (options.contains(CreateItemOptions::mayAlreadyExist)) {
            auto existing = tree->childNamed(parent, itemTemplate->filename());
            if (existing && existing->isFolder == isFolder) {
                completionHandler(itemFor(*existing), ItemFields{}, false, nullptr);
                return;
            }
        }
        std::string key = isFolder ? tree->addFolder(parent, itemTemplate->filename())
                                   : tree->addFile(parent, itemTemplate->filename(), bytes.value_or(""));
        completionHandler(itemFor(*tree->node(key)), ItemFields{}, false, nullptr);
    });
    return oneUnit();
}

std::shared_ptr<Progress> MemoryTreeExtension::modifyItem(
    std::shared_ptr<const Item> item, const ItemVersion& baseVersion, ItemFields changedFields,
    const std::optional<std::filesystem::path>& newContents, ModifyItemOptions options, const Request&,
    ChangeCompletion completionHandler) {
    auto bytes = bytesAt(newContents);
    calls->add({.method = "modifyItem",
                .identifier = item->itemIdentifier(),
                .parent = item->parentItemIdentifier(),
                .filename = item->filename(),
                .fields = changedFields,
                .options = options.rawValue(),
                .contents = bytes,
                .version = baseVersion});
    auto failure = script->takeFailure("modifyItem");
    answerLater("modifyItem", [this, item, baseVersion, changedFields, bytes, failure, completionHandler] {
        std::string key = keyFor(item->itemIdentifier());
        auto node = tree->node(key);
        if (failure || !node) {
            completionHandler(nullptr, ItemFields{}, false, failure ? failure : noSuchItem());
            return;
        }
        if (changedFields.contains(ItemFields::filename)) {
            tree->rename(key, item->filename());
        }
        if (changedFields.contains(ItemFields::parentItemIdentifier)) {
            tree->move(key, keyFor(item->parentItemIdentifier()));
        }
        bool conflict = false;
        if (changedFields.contains(ItemFields::contents) && bytes) {
            if (baseVersion.contentVersion == itemFor(*node)->itemVersion().contentVersion) {
                tree->setContents(key, *bytes);
            } else {
                tree->addFile(tree->node(key)->parent, item->filename() + " (conflict)", *bytes);
                conflict = true;
            }
        }
        completionHandler(itemFor(*tree->node(key)), ItemFields{}, conflict, nullptr);
    });
    return oneUnit();
}

std::shared_ptr<Progress> MemoryTreeExtension::deleteItem(const ItemIdentifier& identifier,
                                                          const ItemVersion& baseVersion,
                                                          DeleteItemOptions options, const Request&,
                                                          DeleteCompletion completionHandler) {
    calls->add({.method = "deleteItem",
                .identifier = identifier,
                .options = options.rawValue(),
                .version = baseVersion});
    auto failure = script->takeFailure("deleteItem");
    answerLater("deleteItem", [this, identifier, failure, completionHandler] {
        std::string key = keyFor(identifier);
        if (failure || !tree->node(key)) {
            completionHandler(failure ? failure : noSuchItem());
            return;
        }
        tree->remove(key);
        completionHandler(nullptr);
    });
    return oneUnit();
}

std::shared_ptr<Enumerator> MemoryTreeExtension::enumerator(const ItemIdentifier& containerItemIdentifier,
                                                            const Request&) {
    calls->add({.method = "enumerator", .identifier = containerItemIdentifier});
    if (auto failure = script->takeFailure("enumerator")) {
        std::rethrow_exception(failure);
    }
    if (containerItemIdentifier == ItemIdentifier::workingSet) {
        return std::make_shared<WorkingSetEnumerator>(*this);
    }
    auto node = tree->node(keyFor(containerItemIdentifier));
    if (containerItemIdentifier == ItemIdentifier::trashContainer || !node || !node->isFolder) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return std::make_shared<ContainerEnumerator>(*this, containerItemIdentifier);
}

std::shared_ptr<Progress>
MemoryTreeExtension::performAction(const ActionIdentifier& actionIdentifier,
                                   std::vector<ItemIdentifier> itemIdentifiers,
                                   std::function<void(std::exception_ptr)> completionHandler) {
    calls->add(
        {.method = "performAction", .anchor = actionIdentifier.rawValue, .identifiers = itemIdentifiers});
    auto failure = script->takeFailure("performAction");
    answerLater("performAction", [failure, completionHandler] { completionHandler(failure); });
    return oneUnit();
}

} // namespace fileprovider_test

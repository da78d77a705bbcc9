/*
 * Serves an in-memory tree through the file provider calls, keeping it in two parallel vectors
 * indexed by node number. Outside the class a number travels as an identifier string, which
 * numberOf turns back into an index. addFolder, addFile and createItem all grow the tree through
 * add, while lookups, pages and fetches build fresh items from the nodes under the one mutex.
 * Modifying and deleting are acknowledged without touching the tree.
 */
#include "lean_extension.h"

#include "platform/foundation/error.h"
#include "platform/foundation/files.h"

#include <charconv>
#include <thread>

namespace {

using namespace platform::fileprovider;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::Progress;

// An item whose properties are worked out when they are read.
class LeanItem final : public Item {
public:
    LeanItem(std::uint32_t number, std::uint32_t parent, std::string name, bool isFolder, std::uint32_t size)
        : number_(number), parent_(parent), name_(std::move(name)), isFolder_(isFolder), size_(size) {}

    ItemIdentifier itemIdentifier() const override { return LeanExtension::identifierOf(number_); }
    ItemIdentifier parentItemIdentifier() const override { return LeanExtension::identifierOf(parent_); }
    std::string filename() const override { return name_; }
    std::optional<ContentType> contentType() const override {
        // Both types are built once, on the first call, and each read hands out a copy.
        static const ContentType folder = ContentType::folder();
        static const ContentType data = ContentType::data();
        return isFolder_ ? folder : data;
    }
    // One fixed version suits every item because a node is never altered once it has been added.
    ItemVersion itemVersion() const override { return ItemVersion{"v1", "m1"}; }
    std::optional<std::int64_t> documentSize() const override {
        return isFolder_ ? std::nullopt : std::optional<std::int64_t>(size_);
    }

private:
    std::uint32_t number_;
    std::uint32_t parent_;
    std::string name_;
    bool isFolder_;
    std::uint32_t size_;
};

class LeanEnumerator final : public Enumerator {
public:
    LeanEnumerator(const LeanExtension& extension, std::uint32_t folder)
        : extension_(extension), folder_(folder) {}

    void invalidate() override {}
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) override {
        std::size_t offset = 0;
        // The two initial pages start at offset 0, and both get the same order. Other pages carry
        // the offset as decimal text, as written by the finishing call below. Text without leading
        // digits leaves the offset at 0.
        if (page != Page::initialPageSortedByName && page != Page::initialPageSortedByDate) {
            std::from_chars(page.rawValue.data(), page.rawValue.data() + page.rawValue.size(), offset);
        }
        bool more = false;
        // This call must come first, since it sets more for the next one. With 2500 children the
        // offsets are 0, 1000 and 2000; the last page ends at 2500, so no further page is
        // announced.
        observer->didEnumerateItems(extension_.page(folder_, offset, more));
        observer->finishEnumeratingUpToPage(
            more ? std::optional(Page{std::to_string(offset + LeanExtension::pageSize)}) : std::nullopt);
    }
    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completionHandler) override {
        // The anchor never moves, and enumerateChanges returns the one it was given without
        // reporting anything. Items added later are therefore seen by a new enumeration or a
        // lookup, not as changes.
        completionHandler(SyncAnchor{"0"});
    }
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
        observer->finishEnumeratingChangesUpToSyncAnchor(anchor, false);
    }

private:
    // Not owned: the extension must outlive its enumerators.
    const LeanExtension& extension_;
    std::uint32_t folder_;
};

} // namespace

LeanExtension::LeanExtension(std::filesystem::path temporaryFolder)
    : temporaryFolder_(std::move(temporaryFolder)) {
    // The root goes in first so that its index equals the root constant, and it is its own parent.
    // Its empty child list is added alongside, because the two vectors must stay the same length.
    nodes_.push_back(Node{root, 0, true, "root"});
    children_.emplace_back();
}

ItemIdentifier LeanExtension::identifierOf(std::uint32_t number) {
    // Number 7 becomes "n7", and numberOf turns "n7" back into 7. The root uses the framework's
    // own identifier instead.
    return number == root ? ItemIdentifier::rootContainer : ItemIdentifier{"n" + std::to_string(number)};
}

std::optional<std::uint32_t> LeanExtension::numberOf(const ItemIdentifier& identifier) {
    if (identifier == ItemIdentifier::rootContainer) {
        return root;
    }
    std::uint32_t number = 0;
    const auto& text = identifier.rawValue;
    // The length test rejects an empty text and a bare "n". The parse rejects "nx" and values too
    // large for 32 bits. Whether the tree holds such a number is not looked at here.
    if (text.size() < 2 || text[0] != 'n' ||
        std::from_chars(text.data() + 1, text.data() + text.size(), number).ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

std::uint32_t LeanExtension::add(std::uint32_t parent, std::string name, bool isFolder, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    // Read before the push, the size is the new node's index. The lock keeps two concurrent
    // additions from taking the same number.
    auto number = std::uint32_t(nodes_.size());
    nodes_.push_back(Node{parent, size, isFolder, std::move(name)});
    // The parent must be the number of an existing node, as it is used directly as an index.
    children_[parent].push_back(number);
    // Files get an empty child list too, or later numbers would no longer match their lists.
    children_.emplace_back();
    return number;
}

std::uint32_t LeanExtension::addFolder(std::uint32_t parent, std::string name) {
    return add(parent, std::move(name), true, 0);
}

std::uint32_t LeanExtension::addFile(std::uint32_t parent, std::string name, std::uint32_t size) {
    return add(parent, std::move(name), false, size);
}

void LeanExtension::slowDown(std::uint32_t number, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Only one item is slow at a time: a second call replaces the first.
    slow_ = number;
    delay_ = delay;
}

// The caller must already hold the mutex. The item gets its own copy of the name, so it stays
// valid after the lock is released and the vector grows.
std::shared_ptr<const Item> LeanExtension::itemFor(std::uint32_t number) const {
    const Node& node = nodes_[number];
    return std::make_shared<LeanItem>(number, node.parent, node.name, node.isFolder, node.size);
}

ItemList LeanExtension::page(std::uint32_t folder, std::size_t offset, bool& more) const {
    std::lock_guard lock(mutex_);
    const auto& all = children_[folder];
    // The end is clamped to the child count. With 5 children and offset 1000 the end is 5, nothing
    // is reserved, the loop does not run and more becomes false.
    std::size_t end = std::min(all.size(), offset + pageSize);
    ItemList items;
    items.reserve(end - std::min(end, offset));
    for (std::size_t i = offset; i < end; ++i) {
        items.push_back(itemFor(all[i]));
    }
    more = end < all.size();
    return items;
}

std::shared_ptr<Progress> LeanExtension::item(const ItemIdentifier& identifier, const Request&,
                                              ItemCompletion completionHandler) {
    auto number = numberOf(identifier);
    std::shared_ptr<const Item> found;
    {
        // The lock covers only the lookup. The handler is called after it is released, so it can
        // call back into this extension without blocking on the same mutex.
        std::lock_guard lock(mutex_);
        if (number && *number < nodes_.size()) {
            found = itemFor(*number);
        }
    }
    if (!found) {
        completionHandler(nullptr,
                          std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::noSuchItem)));
    } else {
        completionHandler(found, nullptr);
    }
    return std::make_shared<Progress>(1);
}

std::shared_ptr<Progress> LeanExtension::fetchContents(const ItemIdentifier& itemIdentifier,
                                                       const std::optional<ItemVersion>&, const Request&,
                                                       FetchCompletion completionHandler) {
    // An identifier that does not parse becomes the largest number, which fails the size check
    // below just like an unknown one.
    auto number = numberOf(itemIdentifier).value_or(UINT32_MAX);
    std::uint32_t size = 0;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<const Item> found;
    {
        std::lock_guard lock(mutex_);
        if (number >= nodes_.size()) {
            completionHandler(
                std::nullopt, nullptr,
                std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::noSuchItem)));
            return std::make_shared<Progress>(0);
        }
        // Everything the answer needs from the tree is copied out here, because a delayed answer
        // runs later, without the lock.
        size = nodes_[number].size;
        found = itemFor(number);
        if (number == slow_) {
            delay = delay_;
        }
    }
    auto answer = [this, size, found, completionHandler] {
        auto file = platform::foundation::files::makeTemporaryFile(temporaryFolder_, "fetch");
        // File contents are not stored: they are made up at fetch time, as many letters as the
        // size the item reports.
        std::string bytes(size, 'x');
        platform::foundation::files::atomicWrite(file, bytes);
        completionHandler(file, found, nullptr);
    };
    if (delay.count() > 0) {
        // The wait happens on a separate thread, so this call returns at once. Without a delay the
        // handler has already run by the time the call returns.
        std::thread([answer, delay] {
            std::this_thread::sleep_for(delay);
            answer();
        }).detach();
    } else {
        answer();
    }
    return std::make_shared<Progress>(1);
}

std::shared_ptr<Progress> LeanExtension::createItem(std::shared_ptr<const Item> itemTemplate, ItemFields,
                                                    const std::optional<std::filesystem::path>& contents,
                                                    CreateItemOptions, const Request&,
                                                    ChangeCompletion completionHandler) {
    // A parent identifier that does not parse puts the new item under the root.
    auto parent = numberOf(itemTemplate->parentItemIdentifier()).value_or(root);
    bool isFolder =
        itemTemplate->contentType() && itemTemplate->contentType()->conforms(ContentType::directory());
    std::uint32_t size = 0;
    // The contents are only measured, not kept. If the size cannot be read it counts as 0.
    if (contents) {
        size = std::uint32_t(platform::foundation::files::fileSize(*contents).value_or(0));
    }
    // add takes the mutex itself, so it must run outside the locked block below. Nodes are never
    // removed, so the number is still valid when the lock is taken again.
    auto number = add(parent, itemTemplate->filename(), isFolder, size);
    std::shared_ptr<const Item> made;
    {
        std::lock_guard lock(mutex_);
        made = itemFor(number);
    }
    completionHandler(made, ItemFields{}, false, nullptr);
    return std::make_shared<Progress>(1);
}

std::shared_ptr<Progress> LeanExtension::modifyItem(std::shared_ptr<const Item> item, const ItemVersion&,
                                                    ItemFields, const std::optional<std::filesystem::path>&,
                                                    ModifyItemOptions, const Request&,
                                                    ChangeCompletion completionHandler) {
    // The caller's item is handed straight back, while the node keeps its name, parent and size.
    completionHandler(item, ItemFields{}, false, nullptr);
    return std::make_shared<Progress>(1);
}

std::shared_ptr<Progress> LeanExtension::deleteItem(const ItemIdentifier&, const ItemVersion&,
                                                    DeleteItemOptions, const Request&,
                                                    DeleteCompletion completionHandler) {
    // Success is reported but the node stays, so every number remains a valid index and a later
    // lookup still finds the item.
    completionHandler(nullptr);
    return std::make_shared<Progress>(1);
}

std::shared_ptr<Enumerator> LeanExtension::enumerator(const ItemIdentifier& containerItemIdentifier,
                                                      const Request&) {
    // The working set is answered with the root's direct children, not with the whole tree.
    if (containerItemIdentifier == ItemIdentifier::workingSet) {
        return std::make_shared<LeanEnumerator>(*this, root);
    }
    auto number = numberOf(containerItemIdentifier);
    std::lock_guard lock(mutex_);
    // page indexes the child lists without a check of its own, so a bad or non-folder number has
    // to be stopped here. The error is thrown because this call has no completion handler.
    if (!number || *number >= nodes_.size() || !nodes_[*number].isFolder) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return std::make_shared<LeanEnumerator>(*this, *number);
}

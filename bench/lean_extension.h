/*
 * Gives a benchmark a tree it can fill by hand and then serve through the extension interface. The
 * caller adds items from the root downwards and keeps the returned numbers, which serve as parents
 * for further items and as arguments to identifierOf and slowDown. The overridden calls take
 * identifiers instead. Enumerators come back through page, which is why it is public. One mutex
 * guards the tree and the choice of slow item, so both may change while calls are being answered.
 */
#pragma once

#include "platform/fileprovider/replicated_extension.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// An extension for measuring the replica alone: a compact tree in memory, every call answered at once
// on the calling thread, except fetches of one chosen item, which wait first.
class LeanExtension final : public platform::fileprovider::ReplicatedExtension {
public:
    // The constructor creates this node, so it can be used as a parent straight away.
    static constexpr std::uint32_t root = 0;
    // The largest number of children in one page, and the step between the offsets of successive
    // pages.
    static constexpr std::size_t pageSize = 1000;

    // Fetched contents are written as temporary files in this folder.
    explicit LeanExtension(std::filesystem::path temporaryFolder);

    // The returned number is the parent to pass for the folder's own children.
    std::uint32_t addFolder(std::uint32_t parent, std::string name);
    std::uint32_t addFile(std::uint32_t parent, std::string name, std::uint32_t size);
    // Fetches of this item answer only after the delay, from a thread of their own.
    void slowDown(std::uint32_t number, std::chrono::milliseconds delay);
    static platform::fileprovider::ItemIdentifier identifierOf(std::uint32_t number);

    void invalidate() override {}
    std::shared_ptr<platform::foundation::Progress>
    item(const platform::fileprovider::ItemIdentifier& identifier,
         const platform::fileprovider::Request& request,
         platform::fileprovider::ItemCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    fetchContents(const platform::fileprovider::ItemIdentifier& itemIdentifier,
                  const std::optional<platform::fileprovider::ItemVersion>& requestedVersion,
                  const platform::fileprovider::Request& request,
                  platform::fileprovider::FetchCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress> createItem(
        std::shared_ptr<const platform::fileprovider::Item> itemTemplate,
        platform::fileprovider::ItemFields fields, const std::optional<std::filesystem::path>& contents,
        platform::fileprovider::CreateItemOptions options, const platform::fileprovider::Request& request,
        platform::fileprovider::ChangeCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    modifyItem(std::shared_ptr<const platform::fileprovider::Item> item,
               const platform::fileprovider::ItemVersion& baseVersion,
               platform::fileprovider::ItemFields changedFields,
               const std::optional<std::filesystem::path>& newContents,
               platform::fileprovider::ModifyItemOptions options,
               const platform::fileprovider::Request& request,
               platform::fileprovider::ChangeCompletion completionHandler) override;
    std::shared_ptr<platform::foundation::Progress>
    deleteItem(const platform::fileprovider::ItemIdentifier& identifier,
               const platform::fileprovider::ItemVersion& baseVersion,
               platform::fileprovider::DeleteItemOptions options,
               const platform::fileprovider::Request& request,
               platform::fileprovider::DeleteCompletion completionHandler) override;
    std::shared_ptr<platform::fileprovider::Enumerator>
    enumerator(const platform::fileprovider::ItemIdentifier& containerItemIdentifier,
               const platform::fileprovider::Request& request) override;

    // One page of a folder's children.
    platform::fileprovider::ItemList page(std::uint32_t folder, std::size_t offset, bool& more) const;

private:
    // A node knows its parent but not its children, which are listed at the same index in
    // children_.
    struct Node {
        std::uint32_t parent;
        std::uint32_t size;
        bool isFolder;
        std::string name;
    };

    // Takes the mutex itself, unlike itemFor, which expects it to be held.
    std::uint32_t add(std::uint32_t parent, std::string name, bool isFolder, std::uint32_t size);
    std::shared_ptr<const platform::fileprovider::Item> itemFor(std::uint32_t number) const;
    static std::optional<std::uint32_t> numberOf(const platform::fileprovider::ItemIdentifier& identifier);

    std::filesystem::path temporaryFolder_;
    // Mutable because page is const and still has to lock.
    mutable std::mutex mutex_;
    // Only ever appended to, so a number stays valid for the life of the extension.
    std::vector<Node> nodes_;
    // Each list holds node numbers in the order they were added, and pages deliver them in that
    // order.
    std::vector<std::vector<std::uint32_t>> children_;
    // No node has this number, so nothing is slow until slowDown is called.
    std::uint32_t slow_ = UINT32_MAX;
    std::chrono::milliseconds delay_{0};
};

#pragma once

#include "platform/fileprovider/host/replica.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct fuse_lowlevel_ops;

namespace platform::fileprovider {

class KeptRequests;

// The FUSE low-level operations over one replica. Each callback turns its arguments into calls of the
// replica by item number (the inode numbers are the replica's item numbers, stable across restarts)
// and the answer into the reply; every failure becomes an errno through errnoFor, and no exception
// leaves a callback.
//
// A request that would wait for the extension (a first listing, a download) is not waited for on the
// mount's threads: it is kept and answered from a worker once the replica is done with it, so any
// number of them leave every other request answering at once.
//
// It keeps the kernel's lookup counts, so that notifications go only to inodes the kernel may hold, and
// owns the handles of the files and folders the kernel opened: what the kernel never released is
// released when this goes.
//
// Lock order: each of the three mutexes is taken alone; none is held while the replica works.
class MountOperations {
public:
    struct Settings {
        // How long the kernel may use attributes and names (present or absent) without asking again.
        // Remote changes are told to it at once, so these only bound what a missed change could cost.
        double attributeTimeout = 60;
        double entryTimeout = 60;
        // The extended attribute that reads "1" on items kept downloaded.
        std::string pinnedAttribute;
    };

    MountOperations(std::shared_ptr<Replica> replica, Settings settings);
    ~MountOperations();
    MountOperations(const MountOperations&) = delete;
    MountOperations& operator=(const MountOperations&) = delete;

    // The table for fuse_session_new; each callback's user data is a MountOperations.
    static const fuse_lowlevel_ops& table();

    // Whether the kernel may hold the inode (the root always).
    bool isKnown(ItemId id) const;
    // Waits until no more than `stillOpen` of the files the kernel opened remain unreleased (the kernel
    // releases a file after close returns); false when the timeout passed first.
    bool waitUntilReleased(std::chrono::milliseconds timeout, std::size_t stillOpen = 0);
    // Answers every request kept waiting with ENOTCONN, and from now on every request that would wait
    // at once; for a mount that goes.
    void closeKeptRequests();

private:
    struct Callbacks;
    struct Listing;
    struct Attributes {
        std::int64_t size = 0;
        foundation::Instant modified;
        bool operator==(const Attributes&) const = default;
    };

    void remember(ItemId id, std::uint64_t lookups);
    void forget(ItemId id, std::uint64_t lookups);
    std::uint64_t keep(std::unique_ptr<ReplicaHandle> handle);
    void release(std::uint64_t handle);
    std::uint64_t keep(std::unique_ptr<Listing> listing);
    void releaseListing(std::uint64_t listing);
    // Whether the kernel may keep the pages it cached of the file: its size and date are still those
    // seen when it was opened last.
    bool contentsUnchanged(const ReplicaEntry& entry);

    std::shared_ptr<Replica> replica_;
    const Settings settings_;
    const uid_t user_;
    const gid_t group_;
    // Shared with the workers, which may end after this is gone.
    const std::shared_ptr<KeptRequests> kept_;

    mutable std::mutex lookupsMutex_;
    std::unordered_map<ItemId, std::uint64_t> lookups_;

    std::mutex openMutex_;
    std::condition_variable released_;
    std::unordered_map<std::uint64_t, std::unique_ptr<ReplicaHandle>> files_;
    // Handles taken out of files_ whose release is still running.
    int releasing_ = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<Listing>> listings_;

    std::mutex openedMutex_;
    std::unordered_map<ItemId, Attributes> lastOpened_;
};

} // namespace platform::fileprovider

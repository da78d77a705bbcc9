#include "platform/fileprovider/mount/mount_operations.h"

#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/mount/kept_requests.h"
#include "platform/foundation/tasks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fs.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

// Larger writes cost fewer round trips; the kernel takes at most 1 MiB (256 pages) at once.
constexpr unsigned maximumWrite = 1 << 20;
// What programs size their buffers by.
constexpr blksize_t preferredBlockSize = 1 << 17;

MountOperations& operationsOf(fuse_req_t request) {
    return *static_cast<MountOperations*>(fuse_req_userdata(request));
}

// Runs the body, which replies last; anything it throws is answered with its errno instead.
template <typename Body>
void answer(fuse_req_t request, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        fuse_reply_err(request, errnoFor(std::current_exception()));
    }
}

timespec timespecOf(foundation::Instant instant) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - seconds);
    return timespec{time_t(seconds.time_since_epoch().count()), long(rest.count())};
}

foundation::Instant instantOf(const timespec& time) {
    return foundation::Instant(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

bool isNoSuchItem(std::exception_ptr error) {
    return errnoFor(error) == ENOENT;
}

// Requests that wait for the extension wait here: neither on the mount's threads, which every other
// request needs, nor in the shared pool, whose threads the extension's own work needs to end the wait.
// Never destroyed, as work may still be waiting when a mount goes.
foundation::Tasks& waitingWork() {
    static auto* pool = new foundation::Tasks();
    return *pool;
}

} // namespace

struct MountOperations::Listing {
    std::vector<ReplicaEntry> entries;
};

struct MountOperations::Callbacks {
    static struct stat attributesOf(const MountOperations& self, const ReplicaEntry& entry) {
        struct stat attributes {};
        attributes.st_ino = entry.id;
        attributes.st_mode = (entry.isFolder ? S_IFDIR : S_IFREG) | (entry.mode & 0700);
        // Folders count no links: programs that skip subfolders by the link count look at each instead.
        attributes.st_nlink = 1;
        attributes.st_uid = self.user_;
        attributes.st_gid = self.group_;
        attributes.st_size = entry.isFolder ? 0 : entry.size;
        attributes.st_blksize = preferredBlockSize;
        // A file whose contents are not here takes no room, as the space a download would need is not
        // taken yet.
        attributes.st_blocks = !entry.isFolder && entry.isMaterialised ? (entry.size + 511) / 512 : 0;
        attributes.st_mtim = attributes.st_ctim = attributes.st_atim = timespecOf(entry.modificationTime());
        return attributes;
    }

    static fuse_entry_param entryOf(const MountOperations& self, const ReplicaEntry& entry) {
        fuse_entry_param parameters{};
        parameters.ino = entry.id;
        parameters.attr = attributesOf(self, entry);
        parameters.attr_timeout = self.settings_.attributeTimeout;
        parameters.entry_timeout = self.settings_.entryTimeout;
        return parameters;
    }

    // Replies with the entry; the kernel then holds the inode once more.
    static void replyEntry(fuse_req_t request, MountOperations& self, const ReplicaEntry& entry) {
        fuse_entry_param parameters = entryOf(self, entry);
        self.remember(entry.id, 1);
        if (fuse_reply_entry(request, &parameters) != 0) {
            self.forget(entry.id, 1);
        }
    }

    // Replies with `reply(request, work(Waiting::refused))` when the work needs no wait for the
    // extension. Otherwise the request is kept and a worker replies once `work(Waiting::allowed)` is
    // done, unless the request was answered meanwhile; the outcome is then dropped (a handle released).
    // The work may run after the mount is gone: it holds what it uses and must not touch `self`.
    template <typename Work, typename Reply>
    static void respond(fuse_req_t request, Work work, Reply reply) noexcept {
        using Result = std::invoke_result_t<Work&, Waiting>;
        answer(request, [&] {
            std::optional<Result> result;
            try {
                result.emplace(work(Waiting::refused));
            } catch (const WouldWaitError&) {
                keepWaiting(request, std::move(work), std::move(reply));
                return;
            }
            reply(request, std::move(*result));
        });
    }

    template <typename Work, typename Reply>
    static void keepWaiting(fuse_req_t request, Work work, Reply reply) noexcept {
        using Result = std::invoke_result_t<Work&, Waiting>;
        auto requests = operationsOf(request).kept_;
        auto kept = requests->keep(request);
        if (!kept) {
            return;
        }
        try {
            waitingWork().run([requests, kept, work = std::move(work), reply = std::move(reply)]() mutable {
                std::optional<Result> result;
                std::exception_ptr error;
                try {
                    result.emplace(work(Waiting::allowed));
                } catch (...) {
                    error = std::current_exception();
                }
                requests->answer(*kept, [&](fuse_req_t request) {
                    if (error) {
                        fuse_reply_err(request, errnoFor(error));
                        return;
                    }
                    answer(request, [&] { reply(request, std::move(*result)); });
                });
            });
        } catch (...) {
            requests->answer(*kept, [](fuse_req_t request) { fuse_reply_err(request, ENOMEM); });
        }
    }

    static ReplicaHandle& handleOf(fuse_file_info* info) {
        return *reinterpret_cast<ReplicaHandle*>(info->fh);
    }

    static void init(void*, fuse_conn_info* connection) {
        connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
        connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
        connection->max_write = maximumWrite;
    }

    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        auto lookUp = [replica = operationsOf(request).replica_, parent,
                       name = std::string(name)](Waiting waiting) -> std::optional<ReplicaEntry> {
            try {
                return replica->lookup(parent, name, waiting);
            } catch (...) {
                if (!isNoSuchItem(std::current_exception())) {
                    throw;
                }
                return std::nullopt;
            }
        };
        respond(request, std::move(lookUp), [](fuse_req_t request, std::optional<ReplicaEntry> entry) {
            auto& self = operationsOf(request);
            if (!entry) {
                // Absent names are cached as well; a remote change that adds one invalidates it.
                fuse_entry_param absent{};
                absent.entry_timeout = self.settings_.entryTimeout;
                fuse_reply_entry(request, &absent);
                return;
            }
            replyEntry(request, self, *entry);
        });
    }

    static void forget(fuse_req_t request, fuse_ino_t inode, std::uint64_t lookups) {
        operationsOf(request).forget(inode, lookups);
        fuse_reply_none(request);
    }

    static void forgetMulti(fuse_req_t request, size_t count, fuse_forget_data* forgets) {
        auto& self = operationsOf(request);
        for (size_t index = 0; index < count; ++index) {
            self.forget(forgets[index].ino, forgets[index].nlookup);
        }
        fuse_reply_none(request);
    }

    static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
        respond(
            request,
            [replica = operationsOf(request).replica_, inode](Waiting waiting) {
                return replica->attributes(inode, waiting);
            },
            [](fuse_req_t request, const ReplicaEntry& entry) {
                auto& self = operationsOf(request);
                struct stat attributes = attributesOf(self, entry);
                fuse_reply_attr(request, &attributes, self.settings_.attributeTimeout);
            });
    }

    // Size and modification time reach the item; mode, owner and access time are accepted and left as
    // they are (0600/0700, the user), so that copying programs that set them do not fail.
    static void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int fields,
                        fuse_file_info* info) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            if (fields & FUSE_SET_ATTR_SIZE) {
                if (info != nullptr && info->fh != 0) {
                    handleOf(info).truncate(wanted->st_size);
                } else {
                    self.replica_->setSize(inode, wanted->st_size);
                }
            }
            if (fields & FUSE_SET_ATTR_MTIME_NOW) {
                self.replica_->setModificationDate(inode, std::chrono::system_clock::now());
            } else if (fields & FUSE_SET_ATTR_MTIME) {
                self.replica_->setModificationDate(inode, instantOf(wanted->st_mtim));
            }
            struct stat attributes = attributesOf(self, self.replica_->attributes(inode));
            fuse_reply_attr(request, &attributes, self.settings_.attributeTimeout);
        });
    }

    // Regular files only: no device, pipe or socket lives on the drive.
    static void mknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            if (!S_ISREG(mode)) {
                fuse_reply_err(request, EPERM);
                return;
            }
            auto made = self.replica_->create(parent, name);
            made.handle.reset();
            replyEntry(request, self, self.replica_->attributes(made.entry.id));
        });
    }

    static void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
        auto& self = operationsOf(request);
        answer(request, [&] { replyEntry(request, self, self.replica_->makeFolder(parent, name)); });
    }

    static void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
        answer(request, [&] {
            operationsOf(request).replica_->unlink(parent, name);
            fuse_reply_err(request, 0);
        });
    }

    static void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
        answer(request, [&] {
            operationsOf(request).replica_->removeFolder(parent, name);
            fuse_reply_err(request, 0);
        });
    }

    // The drive holds no links: the mount never leads anywhere outside itself.
    static void symlink(fuse_req_t request, const char*, fuse_ino_t, const char*) {
        fuse_reply_err(request, EPERM);
    }

    static void link(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) {
        fuse_reply_err(request, EPERM);
    }

    static void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags) {
        answer(request, [&] {
            if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0) {
                fuse_reply_err(request, EINVAL);
                return;
            }
            operationsOf(request).replica_->rename(parent, name, newParent, newName,
                                                   (flags & RENAME_NOREPLACE) != 0);
            fuse_reply_err(request, 0);
        });
    }

    static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        bool write = (info->flags & O_ACCMODE) != O_RDONLY;
        OpenMode mode{.write = write, .truncate = write && (info->flags & O_TRUNC)};
        respond(
            request,
            [replica = operationsOf(request).replica_, inode, mode](Waiting waiting) {
                return replica->open(inode, mode, waiting);
            },
            // The reply may come after the callback returned: it fills a copy of the kernel's flags.
            [inode, info = *info](fuse_req_t request, std::unique_ptr<ReplicaHandle> handle) mutable {
                auto& self = operationsOf(request);
                info.keep_cache = self.contentsUnchanged(self.replica_->attributes(inode));
                info.fh = self.keep(std::move(handle));
                if (fuse_reply_open(request, &info) != 0) {
                    self.release(info.fh);
                }
            });
    }

    static void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t,
                       fuse_file_info* info) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            auto made = self.replica_->create(parent, name);
            fuse_entry_param parameters = entryOf(self, made.entry);
            self.contentsUnchanged(made.entry);
            info->fh = self.keep(std::move(made.handle));
            self.remember(made.entry.id, 1);
            if (fuse_reply_create(request, &parameters, info) != 0) {
                self.forget(made.entry.id, 1);
                self.release(info->fh);
            }
        });
    }

    // Straight from the content file into the kernel's buffers.
    static void read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
        answer(request, [&] {
            fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
            buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
            buffer.buf[0].fd = handleOf(info).descriptor();
            buffer.buf[0].pos = offset;
            fuse_reply_data(request, &buffer, FUSE_BUF_SPLICE_MOVE);
        });
    }

    static void write(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset,
                      fuse_file_info* info) {
        answer(request, [&] {
            fuse_reply_write(request, handleOf(info).write(offset, std::span<const char>(bytes, size)));
        });
    }

    // Written contents are sent when the last writer releases the file, not at each close.
    static void flush(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

    static void release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        operationsOf(request).release(info->fh);
        fuse_reply_err(request, 0);
    }

    static void fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* info) {
        answer(request, [&] {
            handleOf(info).fsync();
            fuse_reply_err(request, 0);
        });
    }

    // The listing is taken whole when the folder is opened, so the offsets of later reads stay valid
    // whatever changes meanwhile.
    static void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        respond(
            request,
            [replica = operationsOf(request).replica_, inode](Waiting waiting) {
                auto listing = std::make_unique<Listing>();
                listing->entries = replica->list(inode, waiting);
                return listing;
            },
            [info = *info](fuse_req_t request, std::unique_ptr<Listing> listing) mutable {
                auto& self = operationsOf(request);
                info.fh = self.keep(std::move(listing));
                if (fuse_reply_open(request, &info) != 0) {
                    self.releaseListing(info.fh);
                }
            });
    }

    static void readdir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
        listEntries(request, size, offset, info, false);
    }

    static void readdirplus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
        listEntries(request, size, offset, info, true);
    }

    // Entries from `offset` on (the offset of an entry is its place plus one), as many as fit. With
    // attributes, the kernel holds each entry given, as after a lookup.
    static void listEntries(fuse_req_t request, size_t size, off_t offset, fuse_file_info* info, bool plus) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            const auto& entries = reinterpret_cast<Listing*>(info->fh)->entries;
            std::vector<char> buffer(size);
            size_t used = 0;
            std::vector<ItemId> given;
            for (size_t index = size_t(std::max<off_t>(offset, 0)); index < entries.size(); ++index) {
                const ReplicaEntry& entry = entries[index];
                char* free = buffer.data() + used;
                size_t room = size - used;
                size_t needed = 0;
                if (plus) {
                    fuse_entry_param parameters = entryOf(self, entry);
                    needed = fuse_add_direntry_plus(request, free, room, entry.filename.c_str(), &parameters,
                                                    off_t(index + 1));
                } else {
                    struct stat attributes = attributesOf(self, entry);
                    needed = fuse_add_direntry(request, free, room, entry.filename.c_str(), &attributes,
                                               off_t(index + 1));
                }
                if (needed > room) {
                    break;
                }
                used += needed;
                if (plus) {
                    given.push_back(entry.id);
                }
            }
            for (ItemId id : given) {
                self.remember(id, 1);
            }
            if (fuse_reply_buf(request, buffer.data(), used) != 0) {
                for (ItemId id : given) {
                    self.forget(id, 1);
                }
            }
        });
    }

    static void releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        operationsOf(request).releaseListing(info->fh);
        fuse_reply_err(request, 0);
    }

    static void fsyncdir(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(request, 0); }

    static void statfs(fuse_req_t request, fuse_ino_t) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            ReplicaStatistics statistics = self.replica_->statistics();
            struct statvfs figures {};
            figures.f_bsize = statistics.blockSize;
            figures.f_frsize = statistics.blockSize;
            figures.f_blocks = statistics.totalBlocks;
            figures.f_bfree = statistics.freeBlocks;
            figures.f_bavail = statistics.availableBlocks;
            figures.f_files = statistics.files;
            figures.f_ffree = statistics.freeFiles;
            figures.f_favail = statistics.freeFiles;
            figures.f_namemax = statistics.nameMaximum;
            fuse_reply_statfs(request, &figures);
        });
    }

    static bool isKept(const ReplicaEntry& entry) {
        return entry.contentPolicy == ContentPolicy::downloadEagerlyAndKeepDownloaded;
    }

    // Answers the value, or its size when asked for the size only (a size of 0).
    static void replyAttributeValue(fuse_req_t request, std::string_view value, size_t size) {
        if (size == 0) {
            fuse_reply_xattr(request, value.size());
        } else if (size < value.size()) {
            fuse_reply_err(request, ERANGE);
        } else {
            fuse_reply_buf(request, value.data(), value.size());
        }
    }

    static void getxattr(fuse_req_t request, fuse_ino_t inode, const char* name, size_t size) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            if (name != self.settings_.pinnedAttribute || !isKept(self.replica_->attributes(inode))) {
                fuse_reply_err(request, ENODATA);
                return;
            }
            replyAttributeValue(request, "1", size);
        });
    }

    static void listxattr(fuse_req_t request, fuse_ino_t inode, size_t size) {
        auto& self = operationsOf(request);
        answer(request, [&] {
            std::string names;
            if (isKept(self.replica_->attributes(inode))) {
                names = self.settings_.pinnedAttribute + '\0';
            }
            replyAttributeValue(request, names, size);
        });
    }

    static void setxattr(fuse_req_t request, fuse_ino_t, const char*, const char*, size_t, int) {
        fuse_reply_err(request, ENOTSUP);
    }

    static void removexattr(fuse_req_t request, fuse_ino_t, const char*) { fuse_reply_err(request, ENOTSUP); }

    static fuse_lowlevel_ops makeTable() {
        fuse_lowlevel_ops table{};
        table.init = init;
        table.lookup = lookup;
        table.forget = forget;
        table.forget_multi = forgetMulti;
        table.getattr = getattr;
        table.setattr = setattr;
        table.mknod = mknod;
        table.mkdir = mkdir;
        table.unlink = unlink;
        table.rmdir = rmdir;
        table.symlink = symlink;
        table.link = link;
        table.rename = rename;
        table.open = open;
        table.create = create;
        table.read = read;
        table.write = write;
        table.flush = flush;
        table.release = release;
        table.fsync = fsync;
        table.opendir = opendir;
        table.readdir = readdir;
        table.readdirplus = readdirplus;
        table.releasedir = releasedir;
        table.fsyncdir = fsyncdir;
        table.statfs = statfs;
        table.setxattr = setxattr;
        table.getxattr = getxattr;
        table.listxattr = listxattr;
        table.removexattr = removexattr;
        return table;
    }
};

MountOperations::MountOperations(std::shared_ptr<Replica> replica, Settings settings)
    : replica_(std::move(replica)), settings_(std::move(settings)), user_(::geteuid()), group_(::getegid()),
      kept_(std::make_shared<KeptRequests>()) {}

MountOperations::~MountOperations() {
    // Files the kernel never released (a mount cut off while they were open) are released here, so
    // their written contents are queued as after a close.
    std::unordered_map<std::uint64_t, std::unique_ptr<ReplicaHandle>> files;
    {
        std::lock_guard lock(openMutex_);
        files.swap(files_);
    }
}

const fuse_lowlevel_ops& MountOperations::table() {
    static const fuse_lowlevel_ops table = Callbacks::makeTable();
    return table;
}

bool MountOperations::isKnown(ItemId id) const {
    if (id == FUSE_ROOT_ID) {
        return true;
    }
    std::lock_guard lock(lookupsMutex_);
    return lookups_.contains(id);
}

void MountOperations::closeKeptRequests() {
    kept_->close(ENOTCONN);
}

bool MountOperations::waitUntilReleased(std::chrono::milliseconds timeout, std::size_t stillOpen) {
    std::unique_lock lock(openMutex_);
    return released_.wait_for(lock, timeout, [&] { return files_.size() <= stillOpen && releasing_ == 0; });
}

void MountOperations::remember(ItemId id, std::uint64_t lookups) {
    std::lock_guard lock(lookupsMutex_);
    lookups_[id] += lookups;
}

void MountOperations::forget(ItemId id, std::uint64_t lookups) {
    std::lock_guard lock(lookupsMutex_);
    auto known = lookups_.find(id);
    if (known == lookups_.end() || known->second < lookups) {
        hostLog().fault("the kernel forgot an inode more often than it was given");
        if (known != lookups_.end()) {
            lookups_.erase(known);
        }
        return;
    }
    known->second -= lookups;
    if (known->second == 0) {
        lookups_.erase(known);
    }
}

std::uint64_t MountOperations::keep(std::unique_ptr<ReplicaHandle> handle) {
    auto number = reinterpret_cast<std::uint64_t>(handle.get());
    std::lock_guard lock(openMutex_);
    files_.emplace(number, std::move(handle));
    return number;
}

void MountOperations::release(std::uint64_t number) {
    std::unique_ptr<ReplicaHandle> handle;
    {
        std::lock_guard lock(openMutex_);
        auto open = files_.find(number);
        if (open == files_.end()) {
            return;
        }
        handle = std::move(open->second);
        files_.erase(open);
        ++releasing_;
    }
    // Its release queues what it wrote; only then does the file count as released.
    handle.reset();
    std::lock_guard lock(openMutex_);
    --releasing_;
    released_.notify_all();
}

std::uint64_t MountOperations::keep(std::unique_ptr<Listing> listing) {
    auto number = reinterpret_cast<std::uint64_t>(listing.get());
    std::lock_guard lock(openMutex_);
    listings_.emplace(number, std::move(listing));
    return number;
}

void MountOperations::releaseListing(std::uint64_t number) {
    std::unique_ptr<Listing> listing;
    std::lock_guard lock(openMutex_);
    if (auto open = listings_.find(number); open != listings_.end()) {
        listing = std::move(open->second);
        listings_.erase(open);
    }
}

bool MountOperations::contentsUnchanged(const ReplicaEntry& entry) {
    Attributes now{entry.size, entry.modificationTime()};
    std::lock_guard lock(openedMutex_);
    auto [seen, added] = lastOpened_.try_emplace(entry.id, now);
    if (added) {
        return false;
    }
    bool unchanged = seen->second == now;
    seen->second = now;
    return unchanged;
}

} // namespace platform::fileprovider

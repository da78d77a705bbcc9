// Mounts a file system on the folder it is given and dies without unmounting it: the mount a crashed
// host leaves, answering "transport endpoint is not connected". Before it dies, its root's attributes
// are looked at once and given for an hour, so the kernel goes on answering a stat of the folder from
// its cache, as it does for a killed host whose mount was in use.

#include <csignal>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double anHour = 3600;

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    struct stat attributes {};
    attributes.st_ino = inode;
    attributes.st_mode = S_IFDIR | 0700;
    attributes.st_nlink = 1;
    attributes.st_uid = ::geteuid();
    attributes.st_gid = ::getegid();
    fuse_reply_attr(request, &attributes, anHour);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    fuse_lowlevel_ops operations{};
    operations.getattr = getattr;
    char name[] = "stale";
    char* arguments[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (session == nullptr || fuse_session_mount(session, argv[1]) != 0) {
        return 1;
    }
    std::thread([session] { fuse_session_loop(session); }).detach();
    struct stat info {};
    if (::stat(argv[1], &info) != 0) {
        return 3;
    }
    std::raise(SIGKILL);
}

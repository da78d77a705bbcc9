// Mounts a file system on the folder it is given and dies without unmounting it: the mount a crashed
// host leaves, answering "transport endpoint is not connected".

#include <csignal>
#include <fuse_lowlevel.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    fuse_lowlevel_ops operations{};
    char name[] = "stale";
    char* arguments[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (session == nullptr || fuse_session_mount(session, argv[1]) != 0) {
        return 1;
    }
    std::raise(SIGKILL);
}

// Changes files through a replica of the test's domain, step after step, until it is killed. Every
// step is announced before it starts and acknowledged when it returned (see crash_model.h), on
// standard output and unbuffered, so that the parent knows what was acknowledged before the kill.
//
//   replica_crash_child BUNDLE_FOLDER DOMAIN_IDENTIFIER DISPLAY_NAME SEED SETTLE_MILLISECONDS

#include "crash_model.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/fileprovider/host/replica.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/foundation/bundle.h"
#include "replica_work_tree.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace platform::fileprovider;
using crash_model::Step;
using crash_model::Tree;
using crash_model::workFolder;

void say(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t count = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (count <= 0) {
            std::_Exit(3);
        }
        done += std::size_t(count);
    }
}

std::string pathOf(const std::string& relative) {
    return std::string(workFolder) + "/" + relative;
}

std::pair<ItemId, std::string> parentOf(Replica& replica, const std::string& relative) {
    std::string folder = crash_model::parentOf(relative);
    auto slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return {replica.resolve(folder.empty() ? std::string(workFolder) : pathOf(folder)), name};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    Domain domain{DomainIdentifier{argv[2]}, argv[3]};
    auto seed = std::uint32_t(std::strtoul(argv[4], nullptr, 10));
    std::chrono::milliseconds settle(std::strtol(argv[5], nullptr, 10));
    auto extension =
        std::make_shared<extension::FileProviderExtension>(domain, platform::foundation::Bundle(argv[1]));
    Replica replica(
        Replica::Configuration{
            .domain = domain,
            .storeFolder = locations::storeFolder(domain.identifier),
            .mountFolder = "/nonexistent/mount",
            .callTimeout = std::chrono::seconds(20),
            .settleDelay = settle,
        },
        extension);
    Tree tree = crash_model::replicaTree(replica);
    say("ready");

    crash_model::Chooser chooser(seed);
    std::optional<std::string> open;
    std::unique_ptr<ReplicaHandle> handle;
    for (std::uint64_t number = 0;; ++number) {
        Step step = chooser.next(tree, open);
        say("B " + step.text());
        try {
            if (step.kind == "create") {
                auto [parent, name] = parentOf(replica, step.path);
                handle = replica.create(parent, name).handle;
                open = step.path;
            } else if (step.kind == "open") {
                handle = replica.open(replica.resolve(pathOf(step.path)), OpenMode{.write = true});
                open = step.path;
            } else if (step.kind == "write") {
                std::string bytes = crash_model::bytesFor(step.seed, std::size_t(step.size));
                handle->write(step.offset, std::span<const char>(bytes.data(), bytes.size()));
            } else if (step.kind == "release") {
                handle.reset();
                open.reset();
            } else if (step.kind == "fsync") {
                handle->fsync();
            } else if (step.kind == "truncate") {
                replica.setSize(replica.resolve(pathOf(step.path)), step.size);
            } else if (step.kind == "rename") {
                auto [fromParent, name] = parentOf(replica, step.path);
                auto [toParent, newName] = parentOf(replica, step.other);
                replica.rename(fromParent, name, toParent, newName);
            } else if (step.kind == "unlink") {
                auto [parent, name] = parentOf(replica, step.path);
                replica.unlink(parent, name);
            } else if (step.kind == "mkdir") {
                auto [parent, name] = parentOf(replica, step.path);
                replica.makeFolder(parent, name);
            } else if (step.kind == "rmdir") {
                auto [parent, name] = parentOf(replica, step.path);
                replica.removeFolder(parent, name);
            } else if (step.kind == "drain") {
                replica.drain();
            }
            tree = crash_model::apply(tree, step);
            say("A " + std::to_string(number));
        } catch (...) {
            say("F " + std::to_string(number) + " " + std::to_string(errnoFor(std::current_exception())));
            if (step.kind == "create" || step.kind == "open") {
                open.reset();
            }
        }
        if (open && tree.at(*open)->size() > 150000) {
            handle.reset();
            open.reset();
        }
    }
}

/*
 * Runs the conformance suite against a host living in the test process. A derived constructor
 * prepares its remote side and then calls start(), which builds the host, registers the domain and
 * picks file operations that go straight to the replica or through a FUSE mount. Local changes
 * reach the remote side in settle(), remote ones come back in refresh(), and remoteTree() reads
 * the remote side directly for comparison. Both derived destructors call stop(), because the host
 * works with members that the derived class owns.
 */
#include "hosted_backends.h"

#include "conformance/mount_file_operations.h"
#include "conformance/replica_file_operations.h"
#include "extension_fixture.h"
#include "memory_tree_extension.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "platform/fileprovider/mount/fuse_mounter.h"
#include "platform/fileprovider/mount/mount.h"

namespace extension_test {
namespace {

using conformance::BackendMaker;
using conformance::ConformanceBackend;
using conformance::FileOperations;
using conformance::ReplicaFileOperations;
using conformance::Tree;
using platform::fileprovider::Host;
using platform::fileprovider::Manager;
using platform::fileprovider::Replica;

// Splits at each slash and keeps empty parts: "a/b" gives "a" and "b", "a/" gives "a" and "". Even
// an empty path gives one name, so callers may use back() unchecked.
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        // Without a further slash, npos - start reaches past the end and substr takes the rest.
        names.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return names;
}

// What both backends share: a host serving one domain in this process, reached through the replica's
// calls or through a mount of it. The settle delay is long, so a released temporary file is never sent
// before an editor's rename; settle() sends at once.
class HostedBackend : public ConformanceBackend {
public:
    FileOperations& files() override { return *files_; }
    void settle() override {
        // The kernel reports a release some time after close() returned, so draining at once could
        // miss a file just closed. Files the test still holds open are passed as a count and not
        // waited for.
        if (mount_ && !mount_->waitUntilReleased(bound, mountFiles_->openCount())) {
            throw std::runtime_error("the kernel did not release the closed files in time");
        }
        replica().drain();
    }
    void refresh() override {
        host_->signalWorkingSet(domain_.identifier);
        if (!host_->waitUntilSignalsHandled(domain_.identifier, bound)) {
            throw std::runtime_error("the working set was not followed in time");
        }
        // The kernel may still answer from its caches, so the invalidations must be out before the
        // test looks again.
        if (mount_) {
            mount_->flushInvalidations();
        }
    }

protected:
    // Called from the derived constructor's body, when the members the factory uses exist. The
    // host is made before the domain is added, so that the manager finds one in this process.
    void start(const fs::path& home, Domain domain, Host::ExtensionFactory factory, Reach reach) {
        domain_ = std::move(domain);
        Host::Configuration configuration;
        configuration.mountRoot = home / "Mount";
        configuration.callTimeout = bound;
        configuration.settleDelay = std::chrono::minutes(1);
        configuration.extensionFactory = std::move(factory);
        host_ = std::make_unique<Host>(std::move(configuration));
        Manager::addDomain(domain_);
        // Leaves mount_ empty, which is how settle() and refresh() know that there is no kernel to
        // wait for.
        if (reach == Reach::replica) {
            files_ = std::make_unique<ReplicaFileOperations>(replica());
            return;
        }
        fs::path folder = home / "Mounted";
        platform::foundation::files::createDirectories(folder);
        auto settings = platform::fileprovider::FuseMounter::defaultSettings();
        settings.unmountGrace = std::chrono::seconds(1);
        try {
            mount_ = std::make_unique<platform::fileprovider::Mount>(
                folder, host_->replica(domain_.identifier), settings);
        } catch (const platform::fileprovider::MountError& error) {
            // The exception leaves the derived constructor, whose destructor then never runs, so
            // the host is taken down here while the derived members still exist.
            stop();
            throw Unavailable(std::string("this machine cannot mount a FUSE file system: ") + error.what());
        }
        auto files = std::make_unique<conformance::MountFileOperations>(folder);
        // files_ owns the object; the plain pointer is kept for openCount() and is valid only as
        // long as files_ holds it.
        mountFiles_ = files.get();
        files_ = std::move(files);
    }
    // Unmounts before the host goes, and both before the temporary home does.
    void stop() {
        // Also runs after a failed mount, when the first two are still empty and their resets do
        // nothing.
        files_.reset();
        mount_.reset();
        host_.reset();
    }
    // Usable only between adding the domain in start() and stop().
    Replica& replica() { return *host_->replica(domain_.identifier); }

private:
    Domain domain_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<platform::fileprovider::Mount> mount_;
    std::unique_ptr<FileOperations> files_;
    conformance::MountFileOperations* mountFiles_ = nullptr;
};

// The test and the extension share one tree in memory, so what the test adds there is what the
// extension serves.
class MemoryExtensionBackend final : public HostedBackend {
public:
    explicit MemoryExtensionBackend(Reach reach) {
        start(
            environment_.folder(), Domain{DomainIdentifier{"example.com"}, "Example"},
            [this](const Domain& served) {
                // Every extension the host asks for gets the same tree, log and script.
                return std::make_shared<fileprovider_test::MemoryTreeExtension>(served, tree_, calls_,
                                                                                script_);
            },
            reach);
    }
    // Derived members are destroyed before those of the base, so leaving the host to the base's
    // destructor would be too late.
    ~MemoryExtensionBackend() override { stop(); }

    void addRemoteFolder(const std::string& path) override {
        auto [parent, name] = parentOf(path);
        tree_->addFolder(parent, name);
    }
    void addRemoteFile(const std::string& path, const std::string& contents) override {
        auto [parent, name] = parentOf(path);
        tree_->addFile(parent, name, contents);
    }
    void changeRemoteFile(const std::string& path, const std::string& contents) override {
        auto [parent, name] = parentOf(path);
        // The file must already exist, as the lookup's result is used directly.
        tree_->setContents(tree_->childNamed(parent, name)->identifier, contents);
    }
    Tree remoteTree() override {
        Tree tree;
        std::vector<std::pair<std::string, std::string>> folders{
            {fileprovider_test::MemoryTree::rootKey, ""}};
        while (!folders.empty()) {
            // A copy, because pop_back() and the emplace_back() below would leave a reference
            // dangling.
            auto [key, prefix] = folders.back();
            folders.pop_back();
            for (const auto& child : tree_->children(key)) {
                std::string path = prefix + child.name;
                if (child.isFolder) {
                    tree[path] = std::nullopt;
                    folders.emplace_back(child.identifier, path + "/");
                } else {
                    tree[path] = child.contents;
                }
            }
        }
        return tree;
    }

private:
    // Resolves all names but the last, starting at the root: "a/b/c.txt" gives the key of b and
    // "c.txt", while "c.txt" alone gives the root's key. The parent folders must exist.
    std::pair<std::string, std::string> parentOf(const std::string& path) {
        auto names = namesOf(path);
        std::string parent = fileprovider_test::MemoryTree::rootKey;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            parent = tree_->childNamed(parent, names[i])->identifier;
        }
        return {parent, names.back()};
    }

    fileprovider_test::TemporaryEnvironment environment_;
    std::shared_ptr<fileprovider_test::MemoryTree> tree_ = std::make_shared<fileprovider_test::MemoryTree>();
    std::shared_ptr<fileprovider_test::CallLog> calls_ = std::make_shared<fileprovider_test::CallLog>();
    std::shared_ptr<fileprovider_test::Script> script_ = std::make_shared<fileprovider_test::Script>();
};

class FakeServerBackend final : public HostedBackend {
public:
    explicit FakeServerBackend(Reach reach) {
        auto bundleFolder = environment_.folder() / "bundle";
        // Comes before start(), since the extension is built from the same bundle folder.
        connectSystem(server_, system_, bundleFolder);
        start(environment_.folder(), domainOf(system_), realExtensionFactory(bundleFolder), reach);
    }
    ~FakeServerBackend() override { stop(); }

    void addRemoteFolder(const std::string& path) override {
        auto [parent, name] = parentOf(path);
        drive().addFolder(parent, name);
    }
    void addRemoteFile(const std::string& path, const std::string& contents) override {
        auto [parent, name] = parentOf(path);
        drive().addFile(parent, name, contents);
    }
    void changeRemoteFile(const std::string& path, const std::string& contents) override {
        drive().touch(drive().findPath(namesOf(path))->key, contents);
    }
    Tree remoteTree() override { return drive().tree(); }

private:
    testserver::FakeDrive& drive() { return server_.drive(); }
    // For "a.txt" the list left after pop_back() is empty, and findPath has to answer that with
    // the root.
    std::pair<std::string, std::string> parentOf(const std::string& path) {
        auto names = namesOf(path);
        std::string name = names.back();
        names.pop_back();
        return {drive().findPath(names)->key, name};
    }

    fileprovider_test::TemporaryEnvironment environment_;
    testserver::TestServer server_;
    // Initialised from server_, so it must stay declared after it.
    drivekit::ConnectedSystem system_ = testSystemOf(server_);
};

} // namespace

// Returns makers only: a host starts when the suite calls one. They outlive this call and
// therefore capture reach by value.
std::vector<BackendMaker> hostedBackends(Reach reach) {
    return {
        BackendMaker{"MemoryExtension", [reach] { return std::make_unique<MemoryExtensionBackend>(reach); }},
        BackendMaker{"FakeServer", [reach] { return std::make_unique<FakeServerBackend>(reach); }}};
}

} // namespace extension_test

#include "platform/appkit/workspace.h"

#include "platform/appkit/child_process.h"
#include "platform/foundation/logger.h"

namespace platform::appkit {
namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Workspace>& sharedSlot() {
    static std::shared_ptr<Workspace> workspace;
    return workspace;
}

} // namespace

std::shared_ptr<Workspace> Workspace::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_shared<DesktopWorkspace>();
    }
    return slot;
}

void Workspace::replaceShared(std::shared_ptr<Workspace> workspace) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(workspace);
}

void Workspace::checkWebAddress(const foundation::Url& url) {
    auto scheme = url.scheme();
    if (scheme != "http" && scheme != "https") {
        throw WorkspaceError("Only web addresses are opened.");
    }
}

void DesktopWorkspace::open(const foundation::Url& url) {
    checkWebAddress(url);
    // The absolute text starts with the scheme, so it can never pass for an option of xdg-open.
    if (!runProgram({"xdg-open", url.absoluteString()})) {
        foundation::Logger("platform.appkit", "workspace").error("xdg-open could not open a web address");
    }
}

void RecordingWorkspace::open(const foundation::Url& url) {
    checkWebAddress(url);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
}

std::vector<foundation::Url> RecordingWorkspace::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

} // namespace platform::appkit

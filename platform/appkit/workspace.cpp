#include "platform/appkit/workspace.h"

#include "platform/appkit/child_process.h"
#include "platform/foundation/logger.h"

#include <algorithm>

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Workspace>& sharedSlot() {
    static std::shared_ptr<Workspace> workspace;
    return workspace;
}

const foundation::Logger& log() {
    static const foundation::Logger logger("platform.appkit", "workspace");
    return logger;
}

// The argument is an absolute address or path, so it can never pass for an option of xdg-open.
void startOpener(const std::string& argument, const char* what) {
    bool started = startProgram({"xdg-open", argument}, [what](bool succeeded) {
        if (!succeeded) {
            log().error("xdg-open could not open %{public}s", what);
        }
    });
    if (!started) {
        log().error("xdg-open could not be started for %{public}s", what);
    }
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

void Workspace::checkFolder(const fs::path& folder) {
    // A folder that is not there (yet) is left to the opener to report; a file is never opened.
    std::error_code error;
    auto status = fs::status(folder, error);
    if (!folder.is_absolute() || (fs::exists(status) && !fs::is_directory(status))) {
        throw WorkspaceError("Only folders are opened in the file manager.");
    }
}

void Workspace::checkItems(const std::vector<fs::path>& items) {
    if (!std::all_of(items.begin(), items.end(), [](const fs::path& item) { return item.is_absolute(); })) {
        throw WorkspaceError("Only local items are shown in the file manager.");
    }
}

void DesktopWorkspace::open(const foundation::Url& url) {
    checkWebAddress(url);
    startOpener(url.absoluteString(), "a web address");
}

void DesktopWorkspace::openFolder(const fs::path& folder) {
    checkFolder(folder);
    startOpener(folder.string(), "a folder");
}

void DesktopWorkspace::activateFileViewerSelectingURLs(const std::vector<fs::path>& items) {
    checkItems(items);
    openContainingFolders(items);
}

void DesktopWorkspace::openContainingFolders(const std::vector<fs::path>& items) {
    std::vector<fs::path> opened;
    for (const auto& item : items) {
        auto folder = item.lexically_normal().parent_path();
        if (std::find(opened.begin(), opened.end(), folder) != opened.end()) {
            continue;
        }
        opened.push_back(folder);
        startOpener(folder.string(), "the folder of an item");
    }
}

void RecordingWorkspace::open(const foundation::Url& url) {
    checkWebAddress(url);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
}

void RecordingWorkspace::openFolder(const fs::path& folder) {
    checkFolder(folder);
    std::lock_guard lock(mutex_);
    openedFolders_.push_back(folder);
}

void RecordingWorkspace::activateFileViewerSelectingURLs(const std::vector<fs::path>& items) {
    checkItems(items);
    std::lock_guard lock(mutex_);
    selections_.push_back(items);
}

std::vector<foundation::Url> RecordingWorkspace::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<fs::path> RecordingWorkspace::openedFolders() const {
    std::lock_guard lock(mutex_);
    return openedFolders_;
}

std::vector<std::vector<fs::path>> RecordingWorkspace::selections() const {
    std::lock_guard lock(mutex_);
    return selections_;
}

} // namespace platform::appkit

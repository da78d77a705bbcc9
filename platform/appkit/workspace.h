#pragma once

#include "platform/foundation/url.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform::appkit {

// An address or folder the workspace will not hand to another program.
class WorkspaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens addresses and folders with the desktop's default handlers and shows items in the file manager.
// A folder is a local path here, as foundation's Url holds only addresses with a host.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Only http and https addresses, for the browser; anything else throws WorkspaceError and starts
    // nothing.
    virtual void open(const foundation::Url& url) = 0;
    // Only an absolute path that is no file, for the file manager; anything else throws WorkspaceError and
    // starts nothing.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
    // A file manager window with the items selected. Only absolute paths; anything else throws
    // WorkspaceError and starts nothing.
    virtual void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& items) = 0;

    static std::shared_ptr<Workspace> shared();
    // The application puts its file-manager workspace in place, tests a recorder; none restores the
    // desktop's workspace.
    static void replaceShared(std::shared_ptr<Workspace> workspace);

protected:
    static void checkWebAddress(const foundation::Url& url);
    static void checkFolder(const std::filesystem::path& folder);
    static void checkItems(const std::vector<std::filesystem::path>& items);
};

// Starts `xdg-open` with the address or folder as its one argument, never through a shell, and does not
// wait for it. Without a file manager to ask, showing items opens each folder that holds one of them.
class DesktopWorkspace : public Workspace {
public:
    void open(const foundation::Url& url) override;
    void openFolder(const std::filesystem::path& folder) override;
    void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& items) override;

protected:
    // Opens the folders holding the items, each once, in the order of the items.
    static void openContainingFolders(const std::vector<std::filesystem::path>& items);
};

class RecordingWorkspace final : public Workspace {
public:
    void open(const foundation::Url& url) override;
    void openFolder(const std::filesystem::path& folder) override;
    void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& items) override;

    std::vector<foundation::Url> opened() const;
    std::vector<std::filesystem::path> openedFolders() const;
    std::vector<std::vector<std::filesystem::path>> selections() const;

private:
    mutable std::mutex mutex_;
    std::vector<foundation::Url> opened_;
    std::vector<std::filesystem::path> openedFolders_;
    std::vector<std::vector<std::filesystem::path>> selections_;
};

} // namespace platform::appkit

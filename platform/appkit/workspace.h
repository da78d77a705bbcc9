#pragma once

#include "platform/foundation/url.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform::appkit {

// A web address the workspace will not hand to another program.
class WorkspaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens addresses with the desktop's default handler.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Only http and https addresses; anything else throws WorkspaceError and starts nothing.
    virtual void open(const foundation::Url& url) = 0;

    static std::shared_ptr<Workspace> shared();
    // Tests put a recorder in place; none restores the desktop's workspace.
    static void replaceShared(std::shared_ptr<Workspace> workspace);

protected:
    static void checkWebAddress(const foundation::Url& url);
};

// Starts `xdg-open` with the address as its one argument, never through a shell.
class DesktopWorkspace final : public Workspace {
public:
    void open(const foundation::Url& url) override;
};

class RecordingWorkspace final : public Workspace {
public:
    void open(const foundation::Url& url) override;
    std::vector<foundation::Url> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<foundation::Url> opened_;
};

} // namespace platform::appkit

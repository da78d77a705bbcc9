#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::appkit {

// The desktop's general clipboard, holding plain text.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;

    static std::shared_ptr<Pasteboard> general();
    // Tests put a recorder in place; none restores the desktop's clipboard.
    static void replaceGeneral(std::shared_ptr<Pasteboard> pasteboard);
};

// Hands the text to `wl-copy` under Wayland or `xclip` under X11, whichever is there; without either
// the text is dropped, as there is no clipboard to hold it.
class DesktopPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
};

class RecordingPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
    std::optional<std::string> string() const;
    int changeCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    int changes_ = 0;
};

} // namespace platform::appkit

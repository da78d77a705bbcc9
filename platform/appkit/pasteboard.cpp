#include "platform/appkit/pasteboard.h"

#include "platform/appkit/child_process.h"

#include <cstdlib>

namespace platform::appkit {
namespace {

std::mutex& generalMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Pasteboard>& generalSlot() {
    static std::shared_ptr<Pasteboard> pasteboard;
    return pasteboard;
}

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void copyToDesktop(const std::string& text) {
    if (hasEnvironment("WAYLAND_DISPLAY") && hasProgram("wl-copy")) {
        runProgram({"wl-copy", "--type", "text/plain;charset=utf-8"}, text);
    } else if (hasEnvironment("DISPLAY") && hasProgram("xclip")) {
        runProgram({"xclip", "-selection", "clipboard", "-in"}, text);
    }
}

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::general() {
    std::lock_guard lock(generalMutex());
    auto& slot = generalSlot();
    if (!slot) {
        slot = std::make_shared<DesktopPasteboard>();
    }
    return slot;
}

void Pasteboard::replaceGeneral(std::shared_ptr<Pasteboard> pasteboard) {
    std::lock_guard lock(generalMutex());
    generalSlot() = std::move(pasteboard);
}

void DesktopPasteboard::clearContents() {
    copyToDesktop("");
}

void DesktopPasteboard::setString(const std::string& text) {
    copyToDesktop(text);
}

void RecordingPasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    text_.reset();
    ++changes_;
}

void RecordingPasteboard::setString(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    ++changes_;
}

std::optional<std::string> RecordingPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

int RecordingPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

} // namespace platform::appkit

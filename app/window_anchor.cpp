#include "app/window_anchor.h"

#include "platform/appkit/application.h"

#include <QWindow>

namespace app {

WindowAnchor::WindowAnchor() = default;
WindowAnchor::~WindowAnchor() = default;

QWindow* WindowAnchor::presentationAnchor(platform::authsession::WebAuthenticationSession&) {
    auto& application = platform::appkit::Application::shared();
    if (auto* key = application.keyWindow()) {
        return key;
    }
    if (auto windows = application.windows(); !windows.isEmpty()) {
        return windows.front();
    }
    if (!ownWindow_) {
        ownWindow_ = std::make_unique<QWindow>();
    }
    return ownWindow_.get();
}

} // namespace app

#pragma once

#include "platform/authsession/presentation_context_providing.h"

#include <memory>

class QWindow;

namespace app {

// The window a browser sign-in presents itself over: the key window, else the application's first
// window, else a window of its own that is never shown. One anchor serves one sign-in.
class WindowAnchor final : public platform::authsession::PresentationContextProviding {
public:
    WindowAnchor();
    ~WindowAnchor() override;

    QWindow* presentationAnchor(platform::authsession::WebAuthenticationSession& session) override;

private:
    std::unique_ptr<QWindow> ownWindow_;
};

} // namespace app

#pragma once

class QWindow;

namespace platform::authsession {

class WebAuthenticationSession;

// Names the window over which a web authentication session presents itself.
class PresentationContextProviding {
public:
    virtual ~PresentationContextProviding() = default;
    // None lets the session's window stand on its own.
    virtual QWindow* presentationAnchor(WebAuthenticationSession& session) = 0;
};

} // namespace platform::authsession

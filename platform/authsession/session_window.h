#pragma once

#include <QWidget>
#include <functional>

class QWindow;

namespace platform::authsession {

// The presentation of a web authentication session while the user works in the browser: a small
// window saying so, with a Cancel button. Pressing Cancel or closing the window cancels the session.
class SessionWindow final : public QWidget {
    Q_OBJECT

public:
    // Shown over `anchor` when there is one. Its texts follow the user's first preferred language
    // (German for "de…", else English).
    SessionWindow(QWindow* anchor, std::function<void()> cancelled);

    // Closes it without cancelling, once the session has ended.
    void dismiss();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> cancelled_;
    bool dismissed_ = false;
};

} // namespace platform::authsession

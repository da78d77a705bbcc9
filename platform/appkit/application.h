#pragma once

#include <QList>
#include <QObject>
#include <QWindow>

namespace platform::appkit {

// The application object of a Qt program: its windows, the key window (the one with the keyboard
// focus) and the notice that a window became key. Lives on the main thread.
class Application final : public QObject {
    Q_OBJECT

public:
    // The one object of the process; a QGuiApplication must exist (std::logic_error otherwise).
    static Application& shared();

    // Brings the application to the front: raises its key window, else its first visible window, and
    // asks the window system to give that window the keyboard focus. Without a visible window nothing
    // changes.
    void activate();

    // None while no window of the application has the keyboard focus.
    QWindow* keyWindow() const;
    // Every top-level window of the application, shown or not, in the order they were made.
    QList<QWindow*> windows() const;

signals:
    // Any window of the application became key, whichever it is.
    void windowDidBecomeKey(QWindow* window);

private:
    Application();
};

} // namespace platform::appkit

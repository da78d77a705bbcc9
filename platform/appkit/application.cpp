#include "platform/appkit/application.h"

#include <QGuiApplication>
#include <stdexcept>

namespace platform::appkit {

Application::Application() {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window != nullptr) {
            emit windowDidBecomeKey(window);
        }
    });
}

Application& Application::shared() {
    if (qGuiApp == nullptr) {
        throw std::logic_error("The application object needs a QGuiApplication.");
    }
    // Made once on the main thread and kept for the life of the process.
    static Application* application = new Application();
    return *application;
}

void Application::activate() {
    QWindow* window = keyWindow();
    if (window == nullptr) {
        for (QWindow* candidate : windows()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    if (window == nullptr) {
        return;
    }
    window->raise();
    window->requestActivate();
}

QWindow* Application::keyWindow() const {
    return QGuiApplication::focusWindow();
}

QList<QWindow*> Application::windows() const {
    return QGuiApplication::topLevelWindows();
}

} // namespace platform::appkit

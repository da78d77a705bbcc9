#pragma once

#include "platform/authsession/session_window.h"

#include <QApplication>
#include <vector>

// The sign-in windows on the screen: where a test presses Cancel or closes one.
inline std::vector<platform::authsession::SessionWindow*> shownSessionWindows() {
    std::vector<platform::authsession::SessionWindow*> windows;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<platform::authsession::SessionWindow*>(widget);
            window && window->isVisible()) {
            windows.push_back(window);
        }
    }
    return windows;
}

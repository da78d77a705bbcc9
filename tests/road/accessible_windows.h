#pragma once

#include <QRect>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace road_test {

// What assistive technology reads of one element a program shows on the screen.
struct ShownElement {
    std::string role; // as AT-SPI names it: "label", "push button", "menu item", "text", ...
    std::string name;
    QRect extents; // in screen coordinates
};

// One showing window and its showing elements, in the order of its tree.
struct ShownWindow {
    QRect extents;
    std::vector<ShownElement> elements;

    std::optional<ShownElement> find(const std::string& role, const std::string& name) const;
    bool showsLabel(const std::string& name) const { return find("label", name).has_value(); }
    // Each element with a name on a line of its own, for a failure message.
    std::string describe() const;
};

// The windows of a running program as a screen reader reads them, through the session's accessibility
// bus (AT-SPI). The program must have its accessibility bridge on (Qt: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
class AccessibleWindows {
public:
    // Starts the accessibility bus of the session when it does not run yet.
    AccessibleWindows();

    // None while the program shows no window or has not joined the bus yet.
    std::vector<ShownWindow> shownWindowsOf(pid_t program) const;
};

} // namespace road_test

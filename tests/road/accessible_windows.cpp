#include "accessible_windows.h"

#include <atspi/atspi.h>
#include <memory>

namespace road_test {
namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Held = std::unique_ptr<T, ObjectRelease>;

std::string taken(gchar* text) {
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

bool isShowing(AtspiAccessible* element) {
    Held<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
           atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE);
}

QRect extentsOf(AtspiAccessible* element) {
    Held<AtspiComponent> component(atspi_accessible_get_component_iface(element));
    if (!component) {
        return {};
    }
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    if (rect == nullptr) {
        return {};
    }
    QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return extents;
}

// What is hidden is skipped with everything inside it.
void collect(AtspiAccessible* element, std::vector<ShownElement>& into, int depth) {
    if (depth > 64 || !isShowing(element)) {
        return;
    }
    GError* error = nullptr;
    ShownElement shown;
    shown.role = taken(atspi_accessible_get_role_name(element, &error));
    g_clear_error(&error);
    shown.name = taken(atspi_accessible_get_name(element, &error));
    g_clear_error(&error);
    shown.extents = extentsOf(element);
    into.push_back(std::move(shown));
    int count = atspi_accessible_get_child_count(element, &error);
    g_clear_error(&error);
    for (int index = 0; index < count; ++index) {
        Held<AtspiAccessible> child(atspi_accessible_get_child_at_index(element, index, &error));
        g_clear_error(&error);
        if (child) {
            collect(child.get(), into, depth + 1);
        }
    }
}

} // namespace

AccessibleWindows::AccessibleWindows() {
    atspi_init();
    // Asking for the desktop brings the bus and its registry up before any program wants to join them.
    Held<AtspiAccessible> desktop(atspi_get_desktop(0));
}

std::vector<ShownWindow> AccessibleWindows::shownWindowsOf(pid_t program) const {
    std::vector<ShownWindow> windows;
    Held<AtspiAccessible> desktop(atspi_get_desktop(0));
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    for (int index = 0; index < count; ++index) {
        Held<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), index, &error));
        g_clear_error(&error);
        if (!application) {
            continue;
        }
        guint pid = atspi_accessible_get_process_id(application.get(), &error);
        g_clear_error(&error);
        if (pid_t(pid) != program) {
            continue;
        }
        // Read afresh each time: what the windows show changes while the road runs.
        atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(application.get());
        int frames = atspi_accessible_get_child_count(application.get(), &error);
        g_clear_error(&error);
        for (int frame = 0; frame < frames; ++frame) {
            Held<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), frame, &error));
            g_clear_error(&error);
            ShownWindow shown;
            if (window) {
                collect(window.get(), shown.elements, 0);
            }
            if (!shown.elements.empty()) {
                shown.extents = shown.elements.front().extents;
                windows.push_back(std::move(shown));
            }
        }
    }
    return windows;
}

std::optional<ShownElement> ShownWindow::find(const std::string& role, const std::string& name) const {
    for (const auto& element : elements) {
        if (element.role == role && element.name == name) {
            return element;
        }
    }
    return std::nullopt;
}

std::string ShownWindow::describe() const {
    std::string text;
    for (const auto& element : elements) {
        if (!element.name.empty()) {
            text += "[" + element.role + "] " + element.name + "\n";
        }
    }
    return text.empty() ? "(nothing named)\n" : text;
}

} // namespace road_test

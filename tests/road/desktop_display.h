#pragma once

#include <QImage>
#include <QRect>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace road_test {

// The X display the road runs on, used as a person uses it: the pointer and the keyboard through
// xdotool, the shown windows of a program as the X server has them, and pictures of the screen.
class DesktopDisplay {
public:
    // Standard error of xdotool goes to `log`.
    explicit DesktopDisplay(std::filesystem::path log) : log_(std::move(log)) {}

    std::vector<QRect> shownWindowsOf(pid_t program) const;
    void click(QPoint at) const;
    void type(const std::string& text) const;
    void pressKey(const std::string& key) const;

    static QImage picture(QRect area);
    static void save(const QImage& picture, const std::filesystem::path& file);

private:
    bool xdotool(std::vector<std::string> arguments, std::string* output = nullptr) const;

    std::filesystem::path log_;
};

} // namespace road_test

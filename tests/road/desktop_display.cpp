/*
 * Works the X display by running one xdotool process per action or query, while screen pictures
 * come from Qt. The input methods report a failed xdotool run as a non-fatal gtest failure, so the
 * test goes on; shownWindowsOf() treats such a failure as an ordinary answer instead. Taking a
 * picture needs a QGuiApplication in this process.
 */
#include "desktop_display.h"

#include "session_program.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#ifndef XDOTOOL
#error "XDOTOOL is the path of xdotool"
#endif

namespace road_test {

// True only for exit code 0; a given output is filled on failure too.
bool DesktopDisplay::xdotool(std::vector<std::string> arguments, std::string* output) const {
    arguments.insert(arguments.begin(), XDOTOOL);
    auto result = runProgram(std::move(arguments), log_);
    if (output) {
        *output = std::move(result.output);
    }
    return result.exitCode == 0;
}

std::vector<QRect> DesktopDisplay::shownWindowsOf(pid_t program) const {
    std::string ids;
    // Finding none is an answer here, not a failure.
    xdotool({"search", "--onlyvisible", "--pid", std::to_string(program)}, &ids);
    std::vector<QRect> windows;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        std::string geometry;
        if (!xdotool({"getwindowgeometry", "--shell", id}, &geometry)) {
            continue; // gone meanwhile
        }
        // Each line has the form NAME=value, so "X=10" stores 10 under "X"; a name that is absent
        // reads as 0 below.
        std::map<std::string, int> values;
        std::istringstream entries(geometry);
        for (std::string entry; std::getline(entries, entry);) {
            auto equals = entry.find('=');
            if (equals != std::string::npos && entry.substr(0, equals) != "SCREEN") {
                values[entry.substr(0, equals)] = std::stoi(entry.substr(equals + 1));
            }
        }
        windows.emplace_back(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
    }
    return windows;
}

void DesktopDisplay::click(QPoint at) const {
    EXPECT_TRUE(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}))
        << "xdotool clicks at " << at.x() << "," << at.y();
}

void DesktopDisplay::type(const std::string& text) const {
    // The "--" ends option parsing, so text that begins with a dash is still typed.
    EXPECT_TRUE(xdotool({"type", "--delay", "20", "--", text})) << "xdotool types " << text;
}

void DesktopDisplay::pressKey(const std::string& key) const {
    EXPECT_TRUE(xdotool({"key", key})) << "xdotool presses " << key;
}

// The fixed pixel format lets two pictures be compared with ==, which for QImage also depends on
// the format.
QImage DesktopDisplay::picture(QRect area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void DesktopDisplay::save(const QImage& picture, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
}

} // namespace road_test

#include "app/views/menu_bar_label.h"
#include "app/views/ormvale_drive_app.h"
#include "child_program.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/user_folders.h"
#include "views_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <nlohmann/json.hpp>

namespace app_test {
namespace {

namespace files = platform::foundation::files;

// The tray host of the display, in the top right corner of the screen, for as long as it lives.
class TrayHost {
public:
    TrayHost()
        : trayer_({TRAYER, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                   "--height", "24"}) {}

private:
    ChildProgram trayer_;
};

struct WindowGeometry {
    std::string id;
    QRect rect;
};

// The shown windows of a process, as the X server has them.
std::vector<WindowGeometry> windowsOf(pid_t pid) {
    auto found = runToEnd({XDOTOOL, "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::vector<WindowGeometry> windows;
    std::istringstream ids(found.output);
    for (std::string id; std::getline(ids, id);) {
        auto geometry = runToEnd({XDOTOOL, "getwindowgeometry", "--shell", id}).output;
        std::map<std::string, int> values;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);) {
            auto equals = line.find('=');
            if (equals != std::string::npos && line.substr(0, equals) != "SCREEN") {
                values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
            }
        }
        windows.push_back({id, QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"])});
    }
    return windows;
}

void clickAt(QPoint point) {
    EXPECT_EQ(
        runToEnd({XDOTOOL, "mousemove", std::to_string(point.x()), std::to_string(point.y()), "click", "1"})
            .exitCode,
        0);
}

class TrayIcon : public ViewsFixture {
protected:
    // Within the tray host's strip at the top right of the screen.
    static bool inTheTray(QRect icon) {
        QRect screen = QGuiApplication::primaryScreen()->geometry();
        return !icon.isEmpty() && icon.top() >= 0 && icon.bottom() < 24 &&
               icon.left() >= screen.right() - 200;
    }

    TrayIcon() {
        EXPECT_TRUE(
            QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, int(bound.count())))
            << "the tray host came up";
    }
    ~TrayIcon() override { application.reset(); }

    app::OrmvaleDriveApp& launch() {
        application = std::make_unique<app::OrmvaleDriveApp>([this] { return modelEnvironment(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return inTheTray(statusItem().geometry()); }, int(bound.count())))
            << "the icon was taken into the tray";
        turn();
        return *application;
    }
    QSystemTrayIcon& statusItem() { return application->menuBarExtra().statusItem(); }
    QQuickWindow& menuWindow() { return application->menuBarExtra().window(); }

    // What the screen shows where the icon is.
    QImage iconOnScreen() {
        QRect icon = statusItem().geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Waits until the tray has drawn the icon again and answers the new picture.
    QImage iconOnScreenChangedFrom(const QImage& before) {
        QImage now;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                now = iconOnScreen();
                return now != before;
            },
            int(bound.count())));
        return now;
    }
    void clickIcon() { clickAt(statusItem().geometry().center()); }

    // An entry that needs attention, newer than any opening of the menu.
    void refusal(const ConnectedSystem& system) {
        activityLog().append(entry(system, "Refused.txt", Kind::refused, clock->now() + 1s));
    }
    using Kind = drivekit::ActivityEntry::Kind;

    TrayHost trayHost;
    std::unique_ptr<app::OrmvaleDriveApp> application;
};

TEST_F(TrayIcon, TheIconSitsInTheTrayAndItsDotAppearsWhenAttentionIsUnseen) {
    auto system = connected(server);
    auto& launched = launch();
    EXPECT_TRUE(statusItem().isVisible());
    EXPECT_EQ(statusItem().toolTip(), "Ormvale Drive");
    EXPECT_FALSE(launched.label().showsBadge());
    QRect icon = statusItem().geometry();
    QImage before = iconOnScreen();

    refusal(system);
    launched.model().refresh(false);
    EXPECT_TRUE(launched.model().unseenAttention());
    EXPECT_TRUE(launched.label().showsBadge());
    QImage after = iconOnScreenChangedFrom(before);
    fs::create_directories(PICTURE_FOLDER);
    after.scaled(after.size() * 4).save(QString(PICTURE_FOLDER) + "/tray-icon-with-dot.png");

    // The dot's pixels where the glyph has none now show the glyph's colour, all alike.
    QImage plain = app::MenuBarLabel::image(false), badged = app::MenuBarLabel::image(true);
    QPoint offset((icon.width() - plain.width()) / 2, (icon.height() - plain.height()) / 2);
    std::set<QRgb> dotColours;
    int changed = 0, dotPixels = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (qAlpha(badged.pixel(x, y)) == 255 && qAlpha(plain.pixel(x, y)) == 0) {
                ++dotPixels;
                QPoint at = offset + QPoint(x, y);
                changed += after.pixel(at) != before.pixel(at);
                dotColours.insert(after.pixel(at));
            }
        }
    }
    ASSERT_GT(dotPixels, 0);
    EXPECT_EQ(changed, dotPixels);
    EXPECT_EQ(dotColours.size(), 1u);
}

TEST_F(TrayIcon, AClickOnTheIconOpensTheWindowThereAndClearsTheAttention) {
    auto system = connected(server);
    activityLog().recordOk(system.domainId, clock->now());
    refusal(system);
    auto& launched = launch();
    ASSERT_TRUE(launched.label().showsBadge());
    EXPECT_FALSE(menuWindow().isVisible());
    QImage withDot = iconOnScreen();

    clickIcon();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuWindow().isActive(); }, int(bound.count())));
    EXPECT_FALSE(launched.model().unseenAttention());
    EXPECT_FALSE(launched.label().showsBadge());
    EXPECT_TRUE(platform::foundation::UserDefaults::standard().get<Instant>(AppModel::attentionSeenAtKey));
    QRect icon = statusItem().geometry();
    QRect window = menuWindow().geometry();
    EXPECT_EQ(window.width(), 340);
    EXPECT_GT(window.top(), icon.bottom()) << "below the icon at the top of the screen";
    EXPECT_LT(window.top() - icon.bottom(), 16);
    EXPECT_EQ(window.right(), QGuiApplication::primaryScreen()->geometry().right()) << "kept on the screen";
    EXPECT_EQ(window.height(), qCeil(launched.menuView().implicitHeight()));
    EXPECT_TRUE(QQuickTest::qWaitForPolish(&menuWindow()));
    iconOnScreenChangedFrom(withDot);
    QRect shot = window.united(icon).adjusted(-8, 0, 0, 8);
    fs::create_directories(PICTURE_FOLDER);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
        .save(QString(PICTURE_FOLDER) + "/tray-with-window.png");

    clickIcon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menuWindow().isVisible(); }, int(bound.count())))
        << "a second click closes it";
}

TEST_F(TrayIcon, AnyWindowOfOursBecomingKeyCountsAsOpeningTheMenuAndClosesTheMenuWindow) {
    auto system = connected(server);
    activityLog().recordOk(system.domainId, clock->now());
    auto& launched = launch();
    launched.menuBarExtra().showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menuWindow(), hungTestBoundMs));

    refusal(system);
    launched.model().refresh(false);
    ASSERT_TRUE(launched.label().showsBadge());
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, hungTestBoundMs));
    EXPECT_FALSE(launched.model().unseenAttention());
    EXPECT_FALSE(launched.label().showsBadge());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menuWindow().isVisible(); }, int(bound.count())))
        << "the menu window closes once it has lost the focus";
}

class TrayIconProgram : public TrayIcon {
protected:
    TrayIconProgram() {
        files::createDirectories(folder);
        fs::copy_file(ORMVALE_DRIVE, program());
        fs::copy_file(fs::path(ORMVALE_DRIVE).parent_path() / "Info.json", folder / "Info.json");
        files::atomicWrite(folder / "fileprovider-host", "#!/bin/sh\ntouch '" + hostMarker().string() + "'\n",
                           0700);
    }

    fs::path program() const { return folder / "OrmvaleDrive"; }
    fs::path hostMarker() const { return environment.folder() / "host-started"; }
    static fs::path dataHome() { return platform::foundation::xdgDataHome(); }

    // The program's icon in the tray, once it is there.
    std::optional<WindowGeometry> iconOf(ChildProgram& running) {
        std::optional<WindowGeometry> icon;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& window : windowsOf(running.pid())) {
                    if (inTheTray(window.rect)) {
                        icon = window;
                    }
                }
                return icon.has_value();
            },
            int(bound.count())));
        return icon;
    }
    bool menuWindowShown(ChildProgram& running) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& window : windowsOf(running.pid())) {
                    if (window.rect.width() == 340) {
                        return true;
                    }
                }
                return false;
            },
            int(bound.count()));
    }

    fs::path folder = environment.folder() / "Ormvale Drive" / "bin";
};

TEST_F(TrayIconProgram, TheProgramInstallsItsEntryStartsTheHostAndEndsWithZeroOnQuit) {
    ChildProgram running({program().string()});
    auto icon = iconOf(running);
    ASSERT_TRUE(icon);

    auto entry =
        files::readFileIfExists(dataHome() / "applications" / "com.ormvale.drive.desktop").value_or("");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/ormvale-drive;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + program().string() + "\" %u\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << "shown in the application menu";
    EXPECT_EQ(runToEnd({"xdg-mime", "query", "default", "x-scheme-handler/ormvale-drive"}).output,
              "com.ormvale.drive.desktop\n");
    EXPECT_TRUE(fs::exists(dataHome() / "icons" / "hicolor" / "scalable" / "apps" / "com.ormvale.drive.svg"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(hostMarker()); }, int(bound.count())))
        << "the File Provider host beside the program was started";

    clickAt(icon->rect.center());
    ASSERT_TRUE(menuWindowShown(running));
    clickAt(icon->rect.center());

    // A second start hands over to the running one, which shows its window.
    auto second = runToEnd({program().string()});
    EXPECT_EQ(second.exitCode, 0);
    ASSERT_TRUE(menuWindowShown(running));

    EXPECT_EQ(runToEnd({XDOTOOL, "key", "ctrl+q"}).exitCode, 0);
    int status = running.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProgramInfo, TheProgramsInfoNamesTheSameAppGroupAsTheExtensions) {
    auto own = nlohmann::json::parse(files::readFile(fs::path(ORMVALE_DRIVE).parent_path() / "Info.json"));
    auto extension = nlohmann::json::parse(files::readFile(EXTENSION_INFO));
    EXPECT_EQ(own.at("OVAppGroup"), extension.at("OVAppGroup"));
    EXPECT_EQ(own.at("OVAppGroup"), "group.com.ormvale.drive");
    EXPECT_EQ(own.at("CFBundleIdentifier"), "com.ormvale.drive");
    EXPECT_TRUE(own.at("CFBundleShortVersionString").is_string());
    EXPECT_FALSE(own.contains("OVKeychainGroup"));
}

} // namespace
} // namespace app_test

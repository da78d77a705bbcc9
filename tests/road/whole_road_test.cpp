// The road a user takes, through every program at once: the demo system, the File Provider host with
// its mounted drive and the application in the tray, each a process of its own in a desktop session of
// its own (an X display with a tray host, a session bus, private XDG folders and mount root). The test
// uses the tray icon and the menu window with the pointer and the keyboard (xdotool), reads what the
// window shows through the accessibility bus (AT-SPI, as a screen reader does), works in the drive with
// ordinary file calls and programs, changes the server with the demo's own commands, and checks the
// server's side as a second client of its sync API. Pictures of the menu window stay in the build folder.

#include "accessible_windows.h"
#include "demo_server_view.h"
#include "desktop_display.h"
#include "platform/foundation/files.h"
#include "session_program.h"
#include "stand_in_file_manager.h"
#include "tests/platform/plain_files.h"
#include "tests/platform/scoped_environment.h"
#include "testserver/demo_drive.h"
#include "testserver/oauth_server.h"

#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace road_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long any one thing the road waits for may take; a bound for polling, never a measure.
constexpr std::chrono::seconds deadline = 120s;
constexpr int menuWidth = 340;
constexpr int trayHeight = 24;
constexpr const char* driveName = "Ormvale – Demo";

// Polls `condition`, letting this process's events run in between (the stand-in file manager answers
// the application from there), until it holds or the bound passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = deadline) {
    auto end = Clock::now() + bound;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        QTest::qWait(200);
    }
}

using plain_files::readFile;

void writeWhole(const fs::path& file, const std::string& contents) {
    ASSERT_TRUE(plain_files::writeFile(file, contents)) << "writing " << file;
}

std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool isMountPoint(const fs::path& folder) {
    struct stat own {
    }, parent{};
    return ::stat(folder.c_str(), &own) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
           own.st_dev != parent.st_dev;
}

std::optional<std::string> fuseUnavailable() {
    int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        return std::string("FUSE cannot be used here (/dev/fuse: ") + std::strerror(errno) +
               "): the whole road needs the drive mounted; run it as root or where /dev/fuse is usable";
    }
    ::close(device);
    return std::nullopt;
}

// The name of a conflict copy of `name` ("Budget 2024.csv" → "Budget 2024 (conflict … ).csv").
bool isConflictCopyOf(const std::string& candidate, const std::string& stem, const std::string& extension) {
    return candidate.starts_with(stem + " (conflict ") && candidate.ends_with(")" + extension);
}

class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = fuseUnavailable()) {
            GTEST_SKIP() << *why;
        }
        folder = files::makeTemporaryDirectory("whole-road");
        fs::remove_all(LOG_FOLDER);
        fs::create_directories(LOG_FOLDER);
        for (const char* name : {"home", "data", "config", "cache", "run", "tmp", "mount"}) {
            files::createDirectories(folder / name, 0700);
        }
        variables.set("HOME", (folder / "home").string());
        variables.set("XDG_DATA_HOME", (folder / "data").string());
        variables.set("XDG_CONFIG_HOME", (folder / "config").string());
        variables.set("XDG_CACHE_HOME", (folder / "cache").string());
        variables.set("XDG_RUNTIME_DIR", (folder / "run").string());
        variables.set("TMPDIR", (folder / "tmp").string());
        variables.set("LANGUAGE", "en");
        variables.set("ORMVALE_BROWSER_RECORD", browserRecord().string());
        variables.unset("XDG_CURRENT_DESKTOP");

        accessibility.emplace();
        ASSERT_TRUE(fileManager.serve()) << "the stand-in file manager took its name on the session bus";
        for (auto start : {&WholeRoad::startTrayHost, &WholeRoad::startDemo, &WholeRoad::makeBrowserDefault,
                           &WholeRoad::startHost, &WholeRoad::startApplication}) {
            (this->*start)();
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    void TearDown() override {
        // The application first, so that it asks nothing more of the host; the host unmounts as it ends.
        app.reset();
        host.reset();
        server.reset();
        trayer.reset();
        if (folder.empty()) {
            return;
        }
        if (isMountPoint(drive())) {
            ADD_FAILURE() << "the drive was still mounted after the host ended";
            runProgram({"fusermount3", "-u", "-z", drive().string()}, log("cleanup"));
        }
        // Never walk into a mount that is still there: it would delete the server's files.
        if (!isMountPoint(drive())) {
            fs::remove_all(folder);
        }
    }

    // MARK: The session's programs

    static fs::path log(const std::string& program) { return fs::path(LOG_FOLDER) / (program + ".log"); }
    fs::path browserRecord() const { return folder / "browser-record.txt"; }
    fs::path drive() const { return folder / "mount" / driveName; }
    fs::path at(const std::string& path) const { return drive() / path; }

    void startTrayHost() {
        trayer = std::make_unique<SessionProgram>(
            std::vector<std::string>{TRAYER, "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "200", "--height", std::to_string(trayHeight)},
            log("trayer"));
        ASSERT_TRUE(eventually([&] { return !display.shownWindowsOf(trayer->pid()).empty(); }))
            << "the tray host shows its strip";
    }

    void startDemo() {
        server = std::make_unique<SessionProgram>(std::vector<std::string>{TESTSERVER_PROGRAM, "--demo"},
                                                  log("demo-server"));
        auto first = server->firstLine(deadline);
        ASSERT_TRUE(first && first->starts_with("http://127.0.0.1:")) << first.value_or("(nothing)");
        address = *first;
        port = address.substr(address.rfind(':') + 1);
        serverView = std::make_unique<DemoServerView>(address);
    }

    void makeBrowserDefault() {
        ASSERT_EQ(runProgram({STAND_IN_BROWSER, "--make-default"}, log("browser")).exitCode, 0);
    }

    // Started before the application, as a session would have it, so that the application finds it.
    void startHost() {
        host = std::make_unique<SessionProgram>(
            std::vector<std::string>{FILEPROVIDER_HOST, "--mount-root", (folder / "mount").string()},
            log("fileprovider-host"));
        auto socket = folder / "data" / "ormvale-drive" / "fileprovider" / "host.sock";
        ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "the host answers on " << socket;
    }

    void startApplication() {
        app =
            std::make_unique<SessionProgram>(std::vector<std::string>{ORMVALE_DRIVE}, log("OrmvaleDrive"),
                                             std::vector<std::string>{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
        ASSERT_TRUE(eventually([&] { return trayIcon().has_value(); })) << "the icon is in the tray";
    }

    // The demo's own command for a change on the server's side.
    void tellDemo(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {TESTSERVER_PROGRAM, "--demo", "--port", port};
        arguments.insert(arguments.end(), command.begin(), command.end());
        auto result = runProgram(arguments, log("demo-commands"));
        ASSERT_EQ(result.exitCode, 0) << command.front();
    }

    std::vector<std::string> browserRecordLines() const {
        std::vector<std::string> lines;
        std::istringstream record(files::readFileIfExists(browserRecord()).value_or(""));
        for (std::string line; std::getline(record, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::size_t authorizationPagesOpened() const {
        auto page = address + testserver::OAuthServer::authorizationPath;
        auto lines = browserRecordLines();
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.starts_with(page); }));
    }

    // MARK: The tray icon and the menu window, as a user meets them

    std::optional<QRect> trayIcon() const {
        for (const auto& window : display.shownWindowsOf(app->pid())) {
            if (window.top() >= 0 && window.bottom() < trayHeight && window.width() <= trayHeight) {
                return window;
            }
        }
        return std::nullopt;
    }

    std::optional<ShownWindow> menuWindow() const {
        for (auto& window : accessibility->shownWindowsOf(app->pid())) {
            if (window.extents.width() == menuWidth) {
                return std::move(window);
            }
        }
        return std::nullopt;
    }

    // A click on the tray icon when the menu window is closed, as often as it takes to see it open.
    std::optional<ShownWindow> openMenu() {
        std::optional<ShownWindow> shown;
        eventually([&] {
            if ((shown = menuWindow())) {
                return true;
            }
            if (auto icon = trayIcon()) {
                display.click(icon->center());
                eventually([&] { return (shown = menuWindow()).has_value(); }, 5s);
            }
            return shown.has_value();
        });
        return shown;
    }

    void closeMenu() {
        if (menuWindow()) {
            display.click(trayIcon().value_or(QRect()).center());
        }
        EXPECT_TRUE(eventually([&] { return !menuWindow(); })) << "a click on the icon closes the window";
    }

    // Waits until the menu window shows what `wanted` looks for, opening it when it is closed.
    ShownWindow waitForMenu(const std::string& what, const std::function<bool(const ShownWindow&)>& wanted) {
        std::optional<ShownWindow> shown;
        bool found = eventually([&] {
            shown = openMenu();
            return shown && wanted(*shown);
        });
        EXPECT_TRUE(found) << "the menu window shows " << what << "; it shows:\n"
                           << (shown ? shown->describe() : "(no window)");
        return shown.value_or(ShownWindow{});
    }
    ShownWindow waitForLabel(const std::string& label) {
        return waitForMenu("\"" + label + "\"",
                           [&](const ShownWindow& window) { return window.showsLabel(label); });
    }

    // An activity row for the item `name` whose second line begins with the kind's label, and, when
    // given, whose third line is `problem`.
    static bool showsActivity(const ShownWindow& window, const std::string& name, const std::string& kind,
                              const std::string& problem = {}) {
        const auto& elements = window.elements;
        for (std::size_t row = 0; row < elements.size(); ++row) {
            if (elements[row].role != "label" || elements[row].name != name) {
                continue;
            }
            bool kindShown = false, problemShown = problem.empty();
            for (std::size_t next = row + 1; next < std::min(elements.size(), row + 5); ++next) {
                kindShown = kindShown || elements[next].name.starts_with(kind + " · ");
                problemShown = problemShown || elements[next].name == problem;
            }
            if (kindShown && problemShown) {
                return true;
            }
        }
        return false;
    }
    ShownWindow waitForActivity(const std::string& name, const std::string& kind,
                                const std::string& problem = {}) {
        return waitForMenu("the activity \"" + kind + "\" of " + name, [&](const ShownWindow& window) {
            return showsActivity(window, name, kind, problem);
        });
    }

    void press(const std::string& role, const std::string& name) {
        auto window = waitForMenu(
            "\"" + name + "\"", [&](const ShownWindow& shown) { return shown.find(role, name).has_value(); });
        if (auto button = window.find(role, name)) {
            display.click(button->extents.center());
        }
    }
    // "Sync now" on the card: the extension looks for changes at once rather than at the next poll.
    void syncNow() { press("push button", "Sync now"); }

    // The gear beside the title in the header.
    void openSettings() {
        auto window = waitForLabel("Ormvale Drive");
        const auto& elements = window.elements;
        auto title = std::find_if(elements.begin(), elements.end(), [](const ShownElement& element) {
            return element.role == "label" && element.name == "Ormvale Drive";
        });
        auto gear = std::find_if(title, elements.end(),
                                 [](const ShownElement& element) { return element.role == "push button"; });
        ASSERT_NE(gear, elements.end()) << window.describe();
        display.click(gear->extents.center());
    }

    void picture(const ShownWindow& window, const std::string& name) {
        DesktopDisplay::save(DesktopDisplay::picture(window.extents), fs::path(PICTURE_FOLDER) / name);
    }

    QImage trayIconPicture() { return DesktopDisplay::picture(trayIcon().value_or(QRect())); }
    // The icon as it is drawn once nothing changes it any more.
    QImage settledTrayIcon() {
        QImage previous, current;
        eventually([&] {
            previous = std::exchange(current, trayIconPicture());
            return !current.isNull() && current == previous;
        });
        return current;
    }

    // MARK: The steps

    void signInThroughTheBrowser();
    void readAFile();
    void writeAFileAndSaveAnotherSafely();
    void editWhileTheServerChangesTheFile();
    void deleteTheEvidence();
    void goOfflineAndBack();
    void signInAgainAfterTheSignInEnded();
    void signOutWithAnEditPending();

    fs::path folder;
    ScopedEnvironment variables;
    std::optional<AccessibleWindows> accessibility;
    StandInFileManager fileManager;
    DesktopDisplay display{log("xdotool")};
    std::unique_ptr<SessionProgram> trayer, server, host, app;
    std::string address, port;
    std::unique_ptr<DemoServerView> serverView;
};

// 1. Tray icon → sign-in panel; the address and Return → the authorization page in the default browser,
// "Allow" → the callback through xdg-open and the scheme handler → the system card and the mounted drive.
void WholeRoad::signInThroughTheBrowser() {
    SCOPED_TRACE("sign in through the browser");
    auto panel = waitForMenu("the sign-in panel", [](const ShownWindow& window) {
        return window.find("push button", "Sign in in the browser") && window.find("text", "");
    });
    picture(panel, "road-1-sign-in-panel.png");
    if (auto field = panel.find("text", "")) {
        display.click(field->extents.center());
    }
    display.type(address);
    display.pressKey("Return");

    auto card = waitForMenu("the system card", [&](const ShownWindow& window) {
        return window.showsLabel(driveName) && window.showsLabel("127.0.0.1:" + port);
    });
    picture(card, "road-1-system-card.png");
    EXPECT_EQ(authorizationPagesOpened(), 1u) << "the stand-in browser opened the authorization page";
    ASSERT_TRUE(eventually([&] { return isMountPoint(drive()); })) << drive() << " is mounted";
    auto demoRoot = sorted(serverView->names(""));
    EXPECT_GE(demoRoot.size(), 5u);
    EXPECT_TRUE(eventually([&] { return sortedNames(drive()) == demoRoot; }))
        << "the drive's root lists the demo's folders";
}

// 2. Opening a file downloads it: the server's contents, and "Downloaded".
void WholeRoad::readAFile() {
    SCOPED_TRACE("read a file");
    const std::string path = "Administration/Phone list.txt";
    EXPECT_EQ(readFile(at(path)), serverView->contents(path));
    waitForActivity("Phone list.txt", "Downloaded");
}

// 3. A new file and an edit saved the safe way (a new file renamed over the old one, as sed -i does):
// a new file on the server and a new version of the old one.
void WholeRoad::writeAFileAndSaveAnotherSafely() {
    SCOPED_TRACE("write a file and save another safely");
    const std::string note = "Administration/Road notes.txt";
    const std::string noteText = "Written on the road.\n";
    writeWhole(at(note), noteText);

    const std::string holidays = "Administration/Holidays 2024.txt";
    auto before = serverView->entry(holidays);
    ASSERT_TRUE(before && before->version);
    auto edit = runProgram({"sed", "-i", "s/Good Friday/Karfreitag/", at(holidays).string()}, log("sed"));
    ASSERT_EQ(edit.exitCode, 0);
    std::string edited = readFile(at(holidays));
    ASSERT_NE(edited.find("Karfreitag"), std::string::npos);

    EXPECT_TRUE(eventually([&] {
        auto uploaded = serverView->entry(note);
        return uploaded && serverView->contents(note) == noteText;
    })) << "the new file reached the server";
    EXPECT_TRUE(eventually([&] {
        auto now = serverView->entry(holidays);
        return now && now->key == before->key && now->version > before->version &&
               serverView->contents(holidays) == edited;
    })) << "the safe save reached the server as a new version of the same file";
    waitForActivity("Road notes.txt", "Uploaded");
    auto shown = waitForActivity("Holidays 2024.txt", "New version saved");
    picture(shown, "road-3-uploaded-and-new-version.png");
}

// 4. The server changes a file while an edit of it is still open here: the edit becomes a conflict copy,
// in the folder and on the server, and the file itself takes the server's version.
void WholeRoad::editWhileTheServerChangesTheFile() {
    SCOPED_TRACE("edit while the server changes the file");
    const std::string budget = "Finance/Budget 2024.csv";
    ASSERT_EQ(readFile(at(budget)), serverView->contents(budget));
    const std::string localEdit = "Item,Amount\nEdited on this computer,1\n";
    int edit = ::open(at(budget).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(edit, 0) << std::strerror(errno);
    ASSERT_EQ(::write(edit, localEdit.data(), localEdit.size()), ssize_t(localEdit.size()));
    tellDemo({"--touch", budget});
    auto touched = serverView->contents(budget);
    ASSERT_EQ(::close(edit), 0);
    syncNow();

    auto isCopy = [](const std::string& name) { return isConflictCopyOf(name, "Budget 2024", ".csv"); };
    std::string copyName;
    EXPECT_TRUE(eventually([&] {
        for (const auto& name : serverView->names("Finance")) {
            if (isCopy(name)) {
                copyName = name;
            }
        }
        return !copyName.empty();
    })) << "a conflict copy reached the server";
    if (!copyName.empty()) {
        EXPECT_EQ(serverView->contents("Finance/" + copyName), localEdit) << "the copy holds the local edit";
        EXPECT_TRUE(eventually([&] { return fs::exists(at("Finance/" + copyName)); }))
            << "the conflict copy is in the folder";
        EXPECT_EQ(readFile(at("Finance/" + copyName)), localEdit);
    }
    EXPECT_EQ(serverView->contents(budget), touched) << "the server's version stays the file's";
    EXPECT_TRUE(eventually([&] { return readFile(at(budget)) == touched; }))
        << "the file in the folder shows the server's version";
    waitForMenu("\"Conflict copy created\"", [](const ShownWindow& window) {
        return std::any_of(window.elements.begin(), window.elements.end(), [](const ShownElement& element) {
            return element.name.starts_with("Conflict copy created · ");
        });
    });
}

// 5. Deleting the evidence file: the server refuses, the file comes back, and the row says why.
void WholeRoad::deleteTheEvidence() {
    SCOPED_TRACE("delete the evidence");
    const std::string evidence = testserver::DemoDrive::evidenceFile;
    auto original = serverView->contents(evidence);
    std::error_code error;
    fs::remove(at(evidence), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(eventually([&] { return fs::exists(at(evidence)); })) << "the evidence file came back";
    EXPECT_EQ(readFile(at(evidence)), original);
    EXPECT_TRUE(serverView->entry(evidence)) << "still on the server";
    auto shown = waitForActivity(at(evidence).filename().string(), "Refused by Ormvale",
                                 "The file is evidence and is kept as it is.");
    picture(shown, "road-5-refused.png");
}

// 6. The server stops answering: the status line says offline and the icon has its dot; it answers again:
// up to date, and the dot is gone.
void WholeRoad::goOfflineAndBack() {
    SCOPED_TRACE("go offline and back");
    // Opening the menu marks what needs attention as seen, so that only the state can draw the dot.
    closeMenu();
    waitForMenu("the state up to date",
                [](const ShownWindow& window) { return window.find("push button", "Sync now").has_value(); });
    closeMenu();
    QImage upToDate = settledTrayIcon();

    tellDemo({"--pause"});
    syncNow();
    auto offline = waitForLabel("Offline – changes go out later");
    picture(offline, "road-6-offline.png");
    QImage dotted;
    EXPECT_TRUE(eventually([&] {
        dotted = trayIconPicture();
        return dotted.size() == upToDate.size() && dotted != upToDate;
    })) << "the icon changed";
    int changed = 0, outsideTheCorner = 0;
    for (int y = 0; y < dotted.height(); ++y) {
        for (int x = 0; x < dotted.width(); ++x) {
            if (dotted.pixel(x, y) != upToDate.pixel(x, y)) {
                ++changed;
                outsideTheCorner += x < dotted.width() / 2 || y >= dotted.height() / 2;
            }
        }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outsideTheCorner, 0) << "only the top right corner, where the dot sits, changed";
    DesktopDisplay::save(dotted, fs::path(PICTURE_FOLDER) / "road-6-tray-icon-offline.png");

    tellDemo({"--resume"});
    syncNow();
    waitForMenu("the state up to date again", [](const ShownWindow& window) {
        return std::any_of(window.elements.begin(), window.elements.end(), [](const ShownElement& element) {
            return element.role == "label" && element.name.starts_with("Synced ");
        });
    });
    closeMenu();
    EXPECT_TRUE(eventually([&] { return trayIconPicture() == upToDate; })) << "the dot is gone";
}

// 7. Every token is refused: the next sync signs the system out; "Sign in again" goes through the
// browser once more, and the drive works again.
void WholeRoad::signInAgainAfterTheSignInEnded() {
    SCOPED_TRACE("sign in again after the sign-in ended");
    tellDemo({"--revoke-tokens"});
    syncNow();
    auto ended = waitForMenu("the ended sign-in", [](const ShownWindow& window) {
        return window.showsLabel("Sign-in ended") &&
               window.showsLabel("Your sign-in ended. Please sign in again.") &&
               window.find("push button", "Sign in again");
    });
    picture(ended, "road-7-sign-in-ended.png");

    press("push button", "Sign in again");
    EXPECT_TRUE(eventually([&] { return authorizationPagesOpened() == 2; }))
        << "the authorization page was opened in the browser again";
    auto again = waitForMenu("the state up to date after the new sign-in", [](const ShownWindow& window) {
        return !window.showsLabel("Sign-in ended") && !window.find("push button", "Sign in again") &&
               window.find("push button", "Sync now");
    });
    picture(again, "road-7-signed-in-again.png");

    const std::string welcome = "Welcome.txt";
    EXPECT_EQ(readFile(at(welcome)), serverView->contents(welcome)) << "a download after the new sign-in";
    const std::string note = "Marketing/After the new sign-in.txt";
    writeWhole(at(note), "Signed in again.\n");
    EXPECT_TRUE(eventually([&] {
        return serverView->entry(note) && serverView->contents(note) == "Signed in again.\n";
    })) << "an upload after the new sign-in";
}

// 8. Sign-out with an edit that could not go out: the drive is unmounted, the kept changes are shown in
// the file manager, "systems.json" holds no system and the panel is back.
void WholeRoad::signOutWithAnEditPending() {
    SCOPED_TRACE("sign out with an edit pending");
    tellDemo({"--pause"});
    const std::string pending = "Administration/Pending note.txt";
    const std::string pendingText = "Not sent yet.\n";
    writeWhole(at(pending), pendingText);

    openSettings();
    press("menu item", "Sign out (127.0.0.1)");
    EXPECT_TRUE(eventually([&] { return !isMountPoint(drive()); })) << "the drive is unmounted";
    EXPECT_TRUE(eventually([&] { return !fileManager.shownItems().empty(); }))
        << "the kept changes were shown in the file manager";
    if (!fileManager.shownItems().empty() && !fileManager.shownItems().front().isEmpty()) {
        fs::path kept = QUrl(fileManager.shownItems().front().front()).toLocalFile().toStdString();
        std::optional<fs::path> keptNote;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(kept, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->path().filename() == "Pending note.txt") {
                keptNote = entry->path();
            }
        }
        ASSERT_TRUE(keptNote) << "the pending note is among the kept changes in " << kept;
        EXPECT_EQ(readFile(*keptNote), pendingText);
    }
    auto systems = folder / "data" / "ormvale-drive" / "group" / "group.com.ormvale.drive" / "systems.json";
    EXPECT_TRUE(eventually([&] {
        auto text = files::readFileIfExists(systems);
        return text && nlohmann::json::parse(*text, nullptr, false) == nlohmann::json::array();
    })) << "\"systems.json\" holds no system";
    waitForMenu("the sign-in panel again", [](const ShownWindow& window) {
        return window.find("push button", "Sign in in the browser").has_value();
    });
    tellDemo({"--resume"});
}

TEST_F(WholeRoad, AUserSignsInWorksInTheDriveAndSignsOut) {
    signInThroughTheBrowser();
    if (HasFatalFailure()) {
        return;
    }
    readAFile();
    writeAFileAndSaveAnotherSafely();
    editWhileTheServerChangesTheFile();
    deleteTheEvidence();
    goOfflineAndBack();
    signInAgainAfterTheSignInEnded();
    signOutWithAnEditPending();
}

} // namespace
} // namespace road_test

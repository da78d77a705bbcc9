#include "platform/appkit/application.h"
#include "tests/platform/hung_test_bound.h"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using platform::appkit::Application;

struct ShownWindow {
    explicit ShownWindow(const char* title) {
        window.setTitle(title);
        window.resize(200, 120);
    }
    void show() {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, hungTestBoundMs));
    }
    QWindow window;
};

TEST(Application, ActivatingGivesAWindowTheFocusAndEveryKeyWindowIsAnnounced) {
    auto& application = Application::shared();
    QList<QWindow*> becameKey;
    auto connection = QObject::connect(&application, &Application::windowDidBecomeKey,
                                       [&](QWindow* window) { becameKey.append(window); });

    ShownWindow hidden("hidden"), menu("menu"), other("other");
    application.activate();
    EXPECT_EQ(application.keyWindow(), nullptr) << "nothing is shown, so nothing can become key";

    menu.show();
    other.show();
    EXPECT_TRUE(application.windows().contains(&hidden.window));
    application.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return application.keyWindow() != nullptr; }, hungTestBoundMs));
    EXPECT_EQ(application.keyWindow(), &menu.window) << "the first visible window";
    EXPECT_EQ(becameKey, QList<QWindow*>{&menu.window});

    // Any window that becomes key is announced, not only the one activate chose.
    other.window.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return becameKey.size() == 2; }, hungTestBoundMs));
    EXPECT_EQ(becameKey.last(), &other.window);
    application.activate();
    QTest::qWait(0);
    EXPECT_EQ(application.keyWindow(), &other.window) << "the key window stays key";
    QObject::disconnect(connection);
}

} // namespace

#pragma once

#include "app/views/views.h"
#include "app_model_fixture.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/menu_bar_extra.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <functional>
#include <set>

namespace app_test {

// Fails the test on any message of QML or JavaScript, whichever way it comes.
class QmlWarnings {
public:
    explicit QmlWarnings(QQmlEngine& engine) {
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
            for (const auto& error : errors) {
                messages_.push_back(error.toString().toStdString());
            }
        });
        current_ = this;
        previous_ = qInstallMessageHandler(&QmlWarnings::handle);
    }
    ~QmlWarnings() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
        std::string all;
        for (const auto& message : messages_) {
            all += message + "\n";
        }
        EXPECT_TRUE(messages_.empty()) << all;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QString category = context.category ? QString::fromLatin1(context.category) : QString();
        bool fromQml = category == "qml" || category == "js" || category.startsWith("qt.qml") ||
                       category.startsWith("qt.quick") || message.contains(".qml:");
        if (current_ && type != QtDebugMsg && type != QtInfoMsg && fromQml) {
            current_->messages_.push_back(message.toStdString());
        }
        previous_(type, context, message);
    }

    static inline QmlWarnings* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    std::vector<std::string> messages_;
};

// The menu window as the application shows it, over a model in a private home (AppModelFixture), with
// ways to look into its item tree and to use it as a user would.
class ViewsFixture : public AppModelFixture {
protected:
    ViewsFixture() { app::views::prepare(engine); }
    ~ViewsFixture() override { extra.reset(); }

    // Forgets the systems, their tokens and activity, and the server's document changes, between the cases
    // of one test.
    void startAfresh() {
        extra.reset();
        if (model) {
            endModel();
        }
        fs::remove_all(container());
        fs::remove_all(environment.folder() / "data" / "ormvale-drive" / "keychain");
        platform::foundation::UserDefaults::standard().removeObject(AppModel::attentionSeenAtKey);
        server.discovery().setDocument(originalDocument);
    }
    // Makes the menu view for the model (started first when there is none) and shows it in the window.
    QQuickItem& show() {
        if (!model) {
            startedModel();
        }
        QQmlComponent component(&engine, app::views::menuViewUrl());
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            std::abort();
        }
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("appModel"), QVariant::fromValue<QObject*>(model.get())}});
        view = qobject_cast<QQuickItem*>(made);
        if (view == nullptr) {
            ADD_FAILURE() << component.errorString().toStdString();
            std::abort();
        }
        extra = std::make_unique<platform::ui::MenuBarExtra>(340);
        extra->setContent(view);
        extra->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window(), hungTestBoundMs));
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window(), hungTestBoundMs));
        settle();
        return *view;
    }
    QQuickWindow& window() { return extra->window(); }

    // Lets bindings, layouts and the scene catch up with the model.
    void settle() {
        turn();
        EXPECT_TRUE(QQuickTest::qWaitForPolish(&window()));
        window().grabWindow();
        EXPECT_TRUE(QQuickTest::qWaitForPolish(&window()));
    }

    static void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
        visit(item);
        for (auto* child : item->childItems()) {
            walk(child, visit);
        }
    }
    // The shown items of that name, in the order of the tree (and so of the layouts).
    std::vector<QQuickItem*> shown(const QString& objectName) {
        std::vector<QQuickItem*> found;
        walk(window().contentItem(), [&](QQuickItem* item) {
            if (item->objectName() == objectName && item->isVisible()) {
                found.push_back(item);
            }
        });
        return found;
    }
    QQuickItem* one(const QString& objectName) {
        auto found = shown(objectName);
        EXPECT_EQ(found.size(), 1u) << objectName.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    bool isShown(const QString& objectName) { return !shown(objectName).empty(); }
    static std::string text(const QQuickItem* item) {
        return item ? item->property("text").toString().toStdString() : std::string("<none>");
    }
    // The text of the one shown item of that name.
    std::string textOf(const QString& objectName) { return text(one(objectName)); }
    // The texts of the shown items of that name, in order.
    std::vector<std::string> textsOf(const QString& objectName) {
        std::vector<std::string> texts;
        for (auto* item : shown(objectName)) {
            texts.push_back(text(item));
        }
        return texts;
    }
    // The shown text item inside `item` (a notice, a row) whose object name is given.
    static QQuickItem* inside(QQuickItem* item, const QString& objectName) {
        QQuickItem* found = nullptr;
        if (item) {
            walk(item, [&](QQuickItem* candidate) {
                if (!found && candidate->objectName() == objectName && candidate->isVisible()) {
                    found = candidate;
                }
            });
        }
        return found;
    }

    // Every shown text lies within the window's width and fits its own box whole: none is elided, cut
    // at its last line or running over.
    void expectNoOverflow() {
        walk(window().contentItem(), [&](QQuickItem* item) {
            if (!item->inherits("QQuickText") || !item->isVisible() ||
                item->property("text").toString().isEmpty()) {
                return;
            }
            SCOPED_TRACE(text(item));
            QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_GE(box.left(), -0.5);
            EXPECT_LE(box.right(), window().width() + 0.5);
            EXPECT_LE(item->property("contentWidth").toReal(), item->width() + 0.5);
            EXPECT_LE(item->property("lineCount").toInt(), item->property("maximumLineCount").toInt());
            EXPECT_FALSE(item->property("truncated").toBool()) << "elided or cut";
        });
    }

    // Grabs the window into PICTURE_FOLDER/<name>.png; fails when the picture is empty or a text overflows.
    void takePicture(const std::string& name) {
        settle();
        expectNoOverflow();
        QImage picture = window().grabWindow();
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.width() / picture.devicePixelRatio(), 340);
        std::set<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2) {
                colours.insert(picture.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20u) << name << " looks empty";
        fs::create_directories(PICTURE_FOLDER);
        auto file = fs::path(PICTURE_FOLDER) / (name + ".png");
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string())));
    }

    // Whether the item's area of the window holds more than one colour: something is drawn there.
    bool drawsSomething(const char* name) {
        QQuickItem* item = one(name);
        QImage picture = window().grabWindow();
        QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QRect area =
            QRectF(box.topLeft() * picture.devicePixelRatio(), box.size() * picture.devicePixelRatio())
                .toAlignedRect()
                .intersected(picture.rect());
        std::set<QRgb> colours;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                colours.insert(picture.pixel(x, y));
            }
        }
        return colours.size() > 1;
    }

    QPoint centreOf(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(&window(), Qt::LeftButton, {}, centreOf(item));
        settle();
    }
    void hover(QQuickItem* item) {
        QTest::mouseMove(&window(), centreOf(item));
        settle();
    }

    const nlohmann::json originalDocument = *server.discovery().document();
    QQmlEngine engine;
    QmlWarnings warnings{engine};
    std::unique_ptr<platform::ui::MenuBarExtra> extra;
    QQuickItem* view = nullptr;
};

} // namespace app_test

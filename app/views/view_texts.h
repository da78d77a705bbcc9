#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace app {

// Every text the menu window shows, for its QML views: the views' own sentences and the application's
// text functions, each chosen by the language rule when the view asks. A view never writes a text itself.
// Stateless; the QML engine makes the one instance it needs.
class ViewTexts final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON

public:
    // The product's name, the same in both languages: the menu's title and the menu-bar item's label.
    static constexpr const char* appName = "Ormvale Drive";

    using QObject::QObject;

    Q_INVOKABLE QString title() const;

    // The status line and the settings menu.
    Q_INVOKABLE QString statusLine(const QVariantMap& overall, const QVariantMap& transfers,
                                   const QDateTime& now) const;
    Q_INVOKABLE QString openAtLogin() const;
    // "Sign out (" + the system's host without its port + ")".
    Q_INVOKABLE QString signOut(const QString& systemUrl) const;
    Q_INVOKABLE QString versionText(const QString& version) const;
    Q_INVOKABLE QString quit() const;

    // The sign-in panel.
    Q_INVOKABLE QString signInTitle() const;
    Q_INVOKABLE QString signInExplanation() const;
    Q_INVOKABLE QString addressLabel() const;
    Q_INVOKABLE QString addressPlaceholder() const;
    Q_INVOKABLE QString signInInBrowser() const;
    Q_INVOKABLE QString confirmInBrowser() const;

    // A system card: the host with its port, and the three actions.
    Q_INVOKABLE QString hostText(const QString& systemUrl) const;
    Q_INVOKABLE QString finder() const;
    Q_INVOKABLE QString inBrowser() const;
    Q_INVOKABLE QString syncNow() const;

    // Transfers and notices.
    Q_INVOKABLE QString uploadingText(qint64 count) const;
    Q_INVOKABLE QString downloadingText(qint64 count) const;
    Q_INVOKABLE QString updateAvailableText(const QString& version) const;
    Q_INVOKABLE QString updateRequired() const;
    Q_INVOKABLE QString download() const;
    Q_INVOKABLE QString signInEnded() const;
    Q_INVOKABLE QString signInAgain() const;

    // The activity list.
    Q_INVOKABLE QString recentActivity() const;
    Q_INVOKABLE QString nothingSyncedYet() const;
    Q_INVOKABLE QString showInFinder() const;
    // The kind's label, the middle dot and how long ago the entry's time lies before now.
    Q_INVOKABLE QString activityLine(const QString& kind, const QDateTime& at, const QDateTime& now) const;
    // The sentence for a refusal's code and message; null when there is none.
    Q_INVOKABLE QVariant problemMessage(const QVariant& code, const QVariant& detail) const;
};

} // namespace app

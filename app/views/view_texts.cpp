/*
 * Answers the views' requests for text by converting Qt values to the standard types of the
 * application's text functions and their results back to QString. Fixed sentences stand here as a
 * German and English pair, while counted, timed or shared ones come from functions elsewhere.
 * Maps, dates and kinds arrive in the form viewValues gave them and are read back through its
 * counterparts. Nothing is cached, so each call picks the language again.
 */
#include "app/views/view_texts.h"

#include "app/activity_kind_label.h"
#include "app/model_texts.h"
#include "app/problem_message.h"
#include "app/status_line_text.h"
#include "app/texts.h"
#include "app/view_values.h"
#include "platform/foundation/url.h"

namespace app {
namespace {

// fromStdString reads UTF-8, which the umlauts, typographic quotes and dashes in the literals
// below depend on.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString localizedQt(std::string_view german, std::string_view english) {
    return qt(localized(german, english));
}

// Keeps null apart from empty: a null variant becomes no value, while a variant with an empty
// string that is not null stays a present, empty text.
std::optional<std::string> optionalText(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional(value.toString().toStdString());
}

// The host of a system's address, empty when it has none.
std::string hostOf(const QString& systemUrl) {
    auto url = platform::foundation::Url::parse(systemUrl.toStdString());
    return url ? url->host() : std::string();
}

} // namespace

QString ViewTexts::title() const {
    return appName;
}

// The view passes the current time in, so the line depends on its arguments and the language
// alone. A map without a known state reads as not signed in.
QString ViewTexts::statusLine(const QVariantMap& overall, const QVariantMap& transfers,
                              const QDateTime& now) const {
    return qt(statusLineText(viewValues::overallOf(overall), viewValues::transfersOf(transfers),
                             viewValues::instantOf(now)));
}

QString ViewTexts::openAtLogin() const {
    return localizedQt("Beim Anmelden am Mac starten", "Open at login");
}

// A system at firma.example.com on port 8443 gives "Sign out (firma.example.com)"; an address that
// cannot be parsed leaves the brackets empty.
QString ViewTexts::signOut(const QString& systemUrl) const {
    return qt(localized("Abmelden", "Sign out") + " (" + hostOf(systemUrl) + ")");
}

// The app:: qualifier is needed here and in the methods below that share their name with a free
// function: inside the class the bare name finds the member, which hides the function.
QString ViewTexts::versionText(const QString& version) const {
    return qt(app::versionText(version.toStdString()));
}

QString ViewTexts::quit() const {
    return localizedQt("Beenden", "Quit");
}

QString ViewTexts::signInTitle() const {
    return localizedQt("Ormvale im Finder", "Ormvale in Finder");
}

QString ViewTexts::signInExplanation() const {
    return localizedQt("Melden Sie sich an, dann finden Sie Ihre Ormvale-Dateien im Finder unter „Orte“ – "
                       "Verträge und Objekte inklusive.",
                       "Sign in and your Ormvale files appear in Finder under Locations – contracts and "
                       "objects included.");
}

QString ViewTexts::addressLabel() const {
    return localizedQt("Adresse Ihres Ormvale-Systems", "Address of your Ormvale system");
}

QString ViewTexts::addressPlaceholder() const {
    return localizedQt("zum Beispiel firma.example.com", "for example company.example.com");
}

QString ViewTexts::signInInBrowser() const {
    return localizedQt("Im Browser anmelden", "Sign in in the browser");
}

QString ViewTexts::confirmInBrowser() const {
    return localizedQt("Bitte bestätigen Sie die Anmeldung im Browser …",
                       "Please confirm the sign-in in the browser …");
}

// Unlike signOut this keeps the port, which tells apart two systems on one host:
// "firma.example.com:8443" with a port, "firma.example.com" when url->port() is empty. An address
// that cannot be parsed gives an empty string.
QString ViewTexts::hostText(const QString& systemUrl) const {
    auto url = platform::foundation::Url::parse(systemUrl.toStdString());
    if (!url) {
        return {};
    }
    auto port = url->port();
    return qt(port ? url->host() + ":" + std::to_string(*port) : url->host());
}

QString ViewTexts::finder() const {
    return localizedQt("Finder", "Finder");
}

QString ViewTexts::inBrowser() const {
    return localizedQt("Im Browser", "In browser");
}

QString ViewTexts::syncNow() const {
    return localizedQt("Abgleichen", "Sync now");
}

QString ViewTexts::uploadingText(qint64 count) const {
    return qt(app::uploadingText(count));
}

QString ViewTexts::downloadingText(qint64 count) const {
    return qt(app::downloadingText(count));
}

QString ViewTexts::updateAvailableText(const QString& version) const {
    return qt(app::updateAvailableText(version.toStdString()));
}

// This sentence and the one for an ended sign-in come from modelTexts, so their wording is changed
// there and not in a pair here.
QString ViewTexts::updateRequired() const {
    return qt(modelTexts::updateRequired());
}

QString ViewTexts::download() const {
    return localizedQt("Laden", "Download");
}

QString ViewTexts::signInEnded() const {
    return qt(modelTexts::signInEnded());
}

QString ViewTexts::signInAgain() const {
    return localizedQt("Erneut anmelden", "Sign in again");
}

QString ViewTexts::recentActivity() const {
    return localizedQt("Letzte Aktivität", "Recent activity");
}

QString ViewTexts::nothingSyncedYet() const {
    return localizedQt(
        "Noch nichts abgeglichen. Was Sie im Finder öffnen, ablegen oder ändern, erscheint hier.",
        "Nothing synced yet. What you open, add or change in Finder shows up here.");
}

QString ViewTexts::showInFinder() const {
    return localizedQt("Im Finder zeigen", "Show in Finder");
}

// The kind comes as the name written by drivekit::toString and is parsed back to find its label. A
// name that is not known gives an empty label, and the line then starts at the separator. An entry
// 30 seconds old ends in the "just now" text.
QString ViewTexts::activityLine(const QString& kind, const QDateTime& at, const QDateTime& now) const {
    auto known = drivekit::activityKindFromString(kind.toStdString());
    std::string label = known ? app::label(*known) : std::string();
    return qt(label + " · " + relativeTime(viewValues::instantOf(at), viewValues::instantOf(now)));
}

// Both arguments are variants because either may be null, and problemMessage is told the
// difference. A missing sentence goes back as an empty variant rather than an empty string, so the
// view can tell that there is nothing to show.
QVariant ViewTexts::problemMessage(const QVariant& code, const QVariant& detail) const {
    auto message = app::problemMessage(optionalText(code), optionalText(detail));
    return message ? QVariant(qt(*message)) : QVariant();
}

} // namespace app

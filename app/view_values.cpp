/*
 * Turns the model's records into variant maps for the views and turns the views' maps back into
 * values. The record overloads of `of` build on the small ones for text, instants and optionals,
 * so an absent value becomes an empty QVariant wherever it occurs. The way back reads leniently: a
 * missing key or an unknown state ends in a default value, not in an error. State names pass
 * through nameOf in both directions, which keeps writing and reading in step.
 */
#include "app/view_values.h"

#include <QTimeZone>

namespace app::viewValues {
namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// Kept beside the public overloads so that the update map can treat its download address like its
// other optional values.
QVariant of(const std::optional<platform::foundation::Url>& url) {
    return url ? QVariant(text(url->absoluteString())) : QVariant();
}

// Views compare these strings, so a changed name must change there too. The switch has no default,
// which lets the compiler warn about a kind that was added without a name; the return after it
// serves only values outside the enumeration.
const char* nameOf(Overall::Kind kind) {
    switch (kind) {
    case Overall::Kind::upToDate:
        return "upToDate";
    case Overall::Kind::notSignedIn:
        return "notSignedIn";
    case Overall::Kind::syncing:
        return "syncing";
    case Overall::Kind::offline:
        return "offline";
    case Overall::Kind::signedOut:
        return "signedOut";
    case Overall::Kind::updateRequired:
        return "updateRequired";
    }
    return "notSignedIn";
}

// An empty variant, or one that holds no date, converts to an invalid QDateTime. That is caught
// here because instantOf does not check validity and would make some instant of it.
std::optional<platform::foundation::Instant> sinceOf(const QVariant& since) {
    auto date = since.toDateTime();
    return date.isValid() ? std::optional(instantOf(date)) : std::nullopt;
}

} // namespace

// Anything finer than a millisecond is cut off, so an instant that has gone to a view and back may
// differ slightly from the original.
QDateTime of(platform::foundation::Instant instant) {
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count(), QTimeZone::utc());
}

QVariant of(const std::optional<platform::foundation::Instant>& instant) {
    return instant ? QVariant(of(*instant)) : QVariant();
}

QVariant of(const std::optional<std::string>& value) {
    return value ? QVariant(text(*value)) : QVariant();
}

QVariantMap of(const drivekit::ConnectedSystem& system) {
    return {{"domainId", text(system.domainId)},
            {"system", text(system.system.absoluteString())},
            {"displayName", text(system.displayName)}};
}

QVariantMap of(const drivekit::ActivityEntry& entry) {
    return {{"id", text(entry.id.uuidString())},
            {"domainId", text(entry.domainId)},
            {"key", of(entry.key)},
            {"name", text(entry.name)},
            {"kind", text(drivekit::toString(entry.kind))},
            {"at", of(entry.at)},
            {"detail", of(entry.detail)},
            {"code", of(entry.code)},
            {"needsAttention", entry.needsAttention()}};
}

QVariantMap of(const drivekit::ProviderHealth& health) {
    return {{"lastOkAt", of(health.lastOkAt)},
            {"problem", health.problem ? QVariant(text(drivekit::toString(*health.problem))) : QVariant()},
            {"problemAt", of(health.problemAt)}};
}

// All three states carry the same three keys, so a view can read version and download without
// looking at the state first. A required update has an address but no version.
QVariantMap of(const drivekit::UpdateState& update) {
    if (const auto* available = update.ifAvailable()) {
        return {{"state", "available"},
                {"version", text(available->version)},
                {"download", of(available->download)}};
    }
    if (const auto* required = update.ifRequired()) {
        return {{"state", "required"}, {"version", QVariant()}, {"download", of(required->download)}};
    }
    return {{"state", "current"}, {"version", QVariant()}, {"download", QVariant()}};
}

// The casts pick QVariant's 64-bit constructor; where std::int64_t is a long, the call would
// otherwise be ambiguous.
QVariantMap of(const Transfers& transfers) {
    return {{"uploading", qint64(transfers.uploading)},
            {"downloading", qint64(transfers.downloading)},
            {"fraction", transfers.fraction}};
}

QVariantMap of(const Overall& overall) {
    return {{"state", nameOf(overall.kind())}, {"since", of(overall.since())}};
}

// The count runs from the epoch whatever time zone the date is in, so a local date and its UTC
// equal give the same instant.
platform::foundation::Instant instantOf(const QDateTime& date) {
    return platform::foundation::Instant(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

// Only upToDate takes its `since` back; for the other states the key is ignored. An empty map has
// an empty state, matches no candidate and falls through to notSignedIn.
Overall overallOf(const QVariantMap& overall) {
    auto state = overall.value("state").toString();
    if (state == QLatin1String(nameOf(Overall::Kind::upToDate))) {
        return Overall::upToDate(sinceOf(overall.value("since")));
    }
    for (const auto& candidate :
         {Overall::syncing(), Overall::offline(), Overall::signedOut(), Overall::updateRequired()}) {
        if (state == QLatin1String(nameOf(candidate.kind()))) {
            return candidate;
        }
    }
    return Overall::notSignedIn();
}

// QVariant's conversions give 0 for a missing or non-numeric entry, so an empty map becomes {0, 0,
// 0.0}.
Transfers transfersOf(const QVariantMap& transfers) {
    return {transfers.value("uploading").toLongLong(), transfers.value("downloading").toLongLong(),
            transfers.value("fraction").toDouble()};
}

} // namespace app::viewValues

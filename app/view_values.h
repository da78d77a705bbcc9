#pragma once

#include "app/overall.h"
#include "app/transfers.h"
#include "drivekit/activity_entry.h"
#include "drivekit/connected_system.h"
#include "drivekit/provider_health.h"
#include "drivekit/update_state.h"
#include "platform/foundation/instant.h"

#include <QDateTime>
#include <QVariant>
#include <optional>

// The model's records as the views read them: maps with the records' own field names, kinds and cases by
// their names, instants as dates, absent values as null.
namespace app::viewValues {

QDateTime of(platform::foundation::Instant instant);
QVariant of(const std::optional<platform::foundation::Instant>& instant);
QVariant of(const std::optional<std::string>& text);

// domainId, system (the address), displayName.
QVariantMap of(const drivekit::ConnectedSystem& system);
// id, domainId, key, name, kind ("uploaded" …), at, detail, code, needsAttention.
QVariantMap of(const drivekit::ActivityEntry& entry);
// lastOkAt, problem ("unreachable", "signedOut" or null), problemAt.
QVariantMap of(const drivekit::ProviderHealth& health);
// state ("current", "available", "required"), version, download.
QVariantMap of(const drivekit::UpdateState& update);
// uploading, downloading, fraction.
QVariantMap of(const Transfers& transfers);
// state ("upToDate", "notSignedIn", "syncing", "offline", "signedOut", "updateRequired"), since.
QVariantMap of(const Overall& overall);

// What the views hand back: a date as an instant, and the maps above as the model's values. A map that is
// not one of them reads as the first case with no payload (notSignedIn, no transfers).
platform::foundation::Instant instantOf(const QDateTime& date);
Overall overallOf(const QVariantMap& overall);
Transfers transfersOf(const QVariantMap& transfers);

} // namespace app::viewValues

#pragma once

#include "platform/foundation/instant.h"

#include <optional>

namespace app {

// The one state the menu shows for all connected systems together.
class Overall {
public:
    enum class Kind { upToDate, notSignedIn, syncing, offline, signedOut, updateRequired };

    // since: the latest successful contact of any connected system, when one is known.
    static Overall upToDate(std::optional<platform::foundation::Instant> since) {
        return Overall(Kind::upToDate, since);
    }
    static Overall notSignedIn() { return Overall(Kind::notSignedIn); }
    static Overall syncing() { return Overall(Kind::syncing); }
    static Overall offline() { return Overall(Kind::offline); }
    static Overall signedOut() { return Overall(Kind::signedOut); }
    static Overall updateRequired() { return Overall(Kind::updateRequired); }

    Kind kind() const { return kind_; }
    // Absent for every kind but upToDate.
    const std::optional<platform::foundation::Instant>& since() const { return since_; }

    bool operator==(const Overall& other) const = default;

private:
    explicit Overall(Kind kind, std::optional<platform::foundation::Instant> since = std::nullopt)
        : kind_(kind), since_(since) {}

    Kind kind_;
    std::optional<platform::foundation::Instant> since_;
};

} // namespace app

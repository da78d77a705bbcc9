#pragma once

#include "drivekit/json_reader.h"
#include "platform/foundation/instant.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace drivekit {

// How a domain's operations went, as the extension last saw them.
struct ProviderHealth {
    // The raw values are the case names.
    enum class Problem { unreachable, signedOut };

    std::optional<platform::foundation::Instant> lastOkAt;
    // Absent while the domain is healthy.
    std::optional<Problem> problem;
    // When the current problem was first seen.
    std::optional<platform::foundation::Instant> problemAt;

    static ProviderHealth decode(const JsonReader& reader);
    // Absent fields are left out, never written as null.
    nlohmann::json encode() const;

    bool operator==(const ProviderHealth& other) const = default;
};

std::string_view toString(ProviderHealth::Problem problem);
std::optional<ProviderHealth::Problem> problemFromString(std::string_view raw);

} // namespace drivekit

#include "drivekit/provider_health.h"

#include "drivekit/json.h"

namespace drivekit {

std::string_view toString(ProviderHealth::Problem problem) {
    switch (problem) {
    case ProviderHealth::Problem::unreachable:
        return "unreachable";
    case ProviderHealth::Problem::signedOut:
        return "signedOut";
    }
    return {};
}

std::optional<ProviderHealth::Problem> problemFromString(std::string_view raw) {
    for (auto problem : {ProviderHealth::Problem::unreachable, ProviderHealth::Problem::signedOut}) {
        if (toString(problem) == raw) {
            return problem;
        }
    }
    return std::nullopt;
}

ProviderHealth ProviderHealth::decode(const JsonReader& reader) {
    reader.requireObject();
    ProviderHealth health;
    health.lastOkAt = reader.optionalInstant("lastOkAt");
    if (auto problemReader = reader.optionalMember("problem")) {
        health.problem = problemFromString(problemReader->string());
        if (!health.problem) {
            problemReader->fail(DecodingError::Kind::dataCorrupted, "Not a kind of problem.");
        }
    }
    health.problemAt = reader.optionalInstant("problemAt");
    return health;
}

nlohmann::json ProviderHealth::encode() const {
    nlohmann::json out = nlohmann::json::object();
    if (lastOkAt) {
        out["lastOkAt"] = Json::formatTime(*lastOkAt);
    }
    if (problem) {
        out["problem"] = toString(*problem);
    }
    if (problemAt) {
        out["problemAt"] = Json::formatTime(*problemAt);
    }
    return out;
}

} // namespace drivekit

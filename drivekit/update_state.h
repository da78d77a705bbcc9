#pragma once

#include "drivekit/discovery_document.h"
#include "platform/foundation/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace drivekit {

// Whether the application should be updated, as a system's discovery document sees it.
class UpdateState {
public:
    // A newer version exists; this one may still be used.
    struct Available {
        std::string version;
        std::optional<platform::foundation::Url> download;
        bool operator==(const Available&) const = default;
    };
    // This version is below the system's minimum.
    struct Required {
        std::optional<platform::foundation::Url> download;
        bool operator==(const Required&) const = default;
    };
    struct Current {
        bool operator==(const Current&) const = default;
    };

    static UpdateState available(std::string version, std::optional<platform::foundation::Url> download);
    static UpdateState required(std::optional<platform::foundation::Url> download);
    static UpdateState current();

    // The key of this platform in the document's latest versions and downloads.
    static constexpr const char* platformKey = "linux";

    // Required when `own` is below the minimum version, else available when it is below the latest
    // "linux" version, else current; the download is the "linux" one. Versions that do not read make
    // neither hold.
    static UpdateState of(std::string_view own, const DiscoveryDocument& discovery);

    const std::variant<Available, Required, Current>& value() const { return value_; }
    const Available* ifAvailable() const { return std::get_if<Available>(&value_); }
    const Required* ifRequired() const { return std::get_if<Required>(&value_); }
    bool isCurrent() const { return std::holds_alternative<Current>(value_); }

    bool operator==(const UpdateState&) const = default;

private:
    template <typename Case>
    explicit UpdateState(std::in_place_type_t<Case>, Case value)
        : value_(std::in_place_type<Case>, std::move(value)) {}
    std::variant<Available, Required, Current> value_;
};

} // namespace drivekit

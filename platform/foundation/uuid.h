#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A 128-bit identifier (RFC 4122). Its text is the standard 8-4-4-4-12 hex form, written in upper case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // Version 4 from the system's secure random source.
    static Uuid random();
    // Reads the 8-4-4-4-12 form in either letter case; none for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const Uuid& other) const = default;

private:
    Bytes bytes_{};
};

} // namespace platform::foundation

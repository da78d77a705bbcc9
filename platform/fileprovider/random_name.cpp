/*
 * Draws 16 bytes from the system's random device and prints them as hex digits, either plain or in
 * the dashed layout of a UUID.
 */
#include "platform/fileprovider/random_name.h"

#include <array>
#include <cstdint>
#include <random>

namespace platform::fileprovider {
namespace {

std::array<std::uint8_t, 16> randomBytes() {
    // Each thread has its own device, so concurrent calls share no state and need no lock.
    static thread_local std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = device();
        for (size_t k = 0; k < 4; ++k) {
            bytes[i + k] = std::uint8_t(word >> (8 * k));
        }
    }
    return bytes;
}

std::string hex(const std::array<std::uint8_t, 16>& bytes, const char* digits, bool dashed) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) {
            out += '-';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace

std::string randomHex() {
    return hex(randomBytes(), "0123456789abcdef", false);
}

std::string randomUuid() {
    auto bytes = randomBytes();
    // The upper half of byte 6 becomes the version digit 4, and the top two bits of byte 8 become
    // 10, so that its first digit is 8, 9, A or B.
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);
    return hex(bytes, "0123456789ABCDEF", true);
}

} // namespace platform::fileprovider

#include "platform/foundation/secure_random.h"

#include <openssl/rand.h>
#include <stdexcept>

namespace platform::foundation {

std::string secureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1) {
        throw std::runtime_error("the secure random source gave no bytes");
    }
    return bytes;
}

std::string randomHex(std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (unsigned char byte : secureRandomBytes(count)) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

} // namespace platform::foundation

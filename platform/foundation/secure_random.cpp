#include "platform/foundation/secure_random.h"

#include "platform/foundation/hex_encoding.h"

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
    return hexEncoded(secureRandomBytes(count));
}

} // namespace platform::foundation

#include "drivekit/pkce.h"

#include "platform/foundation/secure_random.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace drivekit {

PKCE::PKCE(std::string verifierText) : verifier(std::move(verifierText)) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    challenge = base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string PKCE::random(std::size_t bytes) {
    return base64Url(platform::foundation::secureRandomBytes(bytes));
}

std::string PKCE::base64Url(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(written));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return out;
}

} // namespace drivekit

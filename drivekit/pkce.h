#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drivekit {

// A PKCE code verifier and its S256 challenge.
struct PKCE {
    std::string verifier;
    std::string challenge;

    explicit PKCE(std::string verifier);

    // `bytes` bytes from the secure random generator, Base64url-encoded: 32 bytes give 43 characters.
    static std::string random(std::size_t bytes);
    // Base64 with "-" for "+", "_" for "/" and no "=" padding.
    static std::string base64Url(std::string_view bytes);
};

} // namespace drivekit

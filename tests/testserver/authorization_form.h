#pragma once

#include "http_call.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testserver::testing {

// The RFC 7636 example pair.
inline constexpr const char* pkceVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* pkceChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
inline constexpr const char* appRedirectUri = "ormvale-drive:/oauth/callback";

// The sign-in page's form as a browser reads it: every form, its method and action, and its hidden
// fields with their values unescaped.
struct AuthorizationForm {
    int forms = 0;
    std::string method{};
    std::string action{};
    std::vector<std::pair<std::string, std::string>> hiddenFields{};

    static AuthorizationForm read(const std::string& html);
    // The hidden fields and "decision", form-encoded as a browser sends them.
    std::string body(const std::string& decision) const;
};

// Answers the page's form as pressing the button would, without following the redirect.
HttpAnswer press(const std::string& baseUrl, const AuthorizationForm& form, const std::string& decision);

// The authorization page's address for these parameters, percent-encoded.
std::string authorizationUrl(const std::string& baseUrl,
                             const std::vector<std::pair<std::string, std::string>>& parameters);

// The parameters the application sends, with the RFC 7636 challenge and the given state.
std::vector<std::pair<std::string, std::string>> appParameters(const std::string& clientId,
                                                               const std::string& state);

// The query items of a redirect's "Location", decoded.
std::map<std::string, std::string> locationQuery(const std::string& location);

struct PageSignIn {
    std::string accessToken;
    std::string refreshToken;
};

// The whole browser road: the page, "Allow", and the code exchanged at the token endpoint.
PageSignIn signInThroughPage(const std::string& baseUrl, const std::string& clientId);

} // namespace testserver::testing

/*
 * Plays the browser's part in an OAuth authorization-code sign-in: fetches the page, reads its
 * form out of the HTML, posts a decision and takes the code from the redirect. The form is found
 * by plain text search for exact markup, so the page's attribute order and quoting must match the
 * searched strings. Reading undoes HTML escaping and sending adds percent-encoding, so between the
 * two steps values are held in plain form. The helpers share no state; signInThroughPage chains
 * them up to the token exchange.
 */
#include "authorization_form.h"

#include "platform/foundation/url.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testserver::testing {

namespace {

namespace percent = platform::foundation::percent;

std::string unescapeHtml(std::string text) {
    // "&amp;" has to come last: "&amp;lt;" then ends as the text "&lt;". Were it replaced first,
    // the new "&lt;" would be unescaped a second time into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        // The search resumes after the character just written, so "&amp;amp;" gives "&amp;" and
        // isn't reduced again to "&".
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), character);
        }
    }
    return text;
}

// Keeps the order of the pairs and any repeated names; an empty list gives an empty body.
std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        body += (body.empty() ? "" : "&") + percent::encode(name) + "=" + percent::encode(value);
    }
    return body;
}

// The two quoted values of every `opening"A"middle"B">` in the text, in order.
std::vector<std::pair<std::string, std::string>>
quotedPairs(const std::string& html, const std::string& opening, const std::string& middle) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t at = html.find(opening); at != std::string::npos; at = html.find(opening, at + 1)) {
        size_t first = at + opening.size();
        size_t firstEnd = html.find('"', first);
        // `middle` starts with the quote that closes the first value, so the comparison begins at
        // firstEnd itself and not after it.
        if (firstEnd == std::string::npos || html.compare(firstEnd, middle.size(), middle) != 0) {
            continue;
        }
        size_t second = firstEnd + middle.size();
        size_t secondEnd = html.find('"', second);
        // The tag must end right after the second value; a tag with further attributes is skipped.
        // Values are returned still escaped, and a raw quote inside one would cut it short.
        if (secondEnd != std::string::npos && html.compare(secondEnd, 2, "\">") == 0) {
            pairs.emplace_back(html.substr(first, firstEnd - first), html.substr(second, secondEnd - second));
        }
    }
    return pairs;
}

} // namespace

AuthorizationForm AuthorizationForm::read(const std::string& html) {
    AuthorizationForm form;
    // With several forms the last one's method and action remain while `forms` counts them all.
    // Hidden fields are gathered from the whole page, whichever form they sit in.
    for (const auto& [method, action] : quotedPairs(html, "<form method=\"", "\" action=\"")) {
        ++form.forms;
        form.method = method;
        form.action = unescapeHtml(action);
    }
    for (const auto& [name, value] : quotedPairs(html, "<input type=\"hidden\" name=\"", "\" value=\"")) {
        form.hiddenFields.emplace_back(unescapeHtml(name), unescapeHtml(value));
    }
    return form;
}

std::string AuthorizationForm::body(const std::string& decision) const {
    // Works on a copy, so the same form can be pressed again with another decision.
    auto pairs = hiddenFields;
    pairs.emplace_back("decision", decision);
    return encodeForm(pairs);
}

// The request is a POST whatever form.method holds, so a test that cares about the method has to
// check that field itself.
HttpAnswer press(const std::string& baseUrl, const AuthorizationForm& form, const std::string& decision) {
    return perform({.method = "POST",
                    .url = baseUrl + form.action,
                    .headers = {"Content-Type: application/x-www-form-urlencoded"},
                    .body = form.body(decision)});
}

std::string authorizationUrl(const std::string& baseUrl,
                             const std::vector<std::pair<std::string, std::string>>& parameters) {
    return baseUrl + "/oauth/authorize?" + encodeForm(parameters);
}

// The order matters: a test compares the page's hidden fields with this list element by element.
std::vector<std::pair<std::string, std::string>> appParameters(const std::string& clientId,
                                                               const std::string& state) {
    return {{"response_type", "code"},
            {"client_id", clientId},
            {"redirect_uri", appRedirectUri},
            {"scope", "drive"},
            {"state", state},
            {"code_challenge", pkceChallenge},
            {"code_challenge_method", "S256"}};
}

std::map<std::string, std::string> locationQuery(const std::string& location) {
    std::map<std::string, std::string> items;
    size_t question = location.find('?');
    if (question == std::string::npos) {
        return items;
    }
    std::string rest = location.substr(question + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        // Without a further "&", amp is npos and substr takes all that is left.
        std::string item = rest.substr(0, amp);
        size_t eq = item.find('=');
        // The first of several items with the same name wins, since emplace doesn't overwrite. An
        // item without "=" gets an empty value, as does one whose value can't be decoded: "a=1&b"
        // gives a as "1" and b as "".
        items.emplace(percent::decode(item.substr(0, eq)).value_or(""),
                      eq == std::string::npos ? "" : percent::decode(item.substr(eq + 1)).value_or(""));
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return items;
}

PageSignIn signInThroughPage(const std::string& baseUrl, const std::string& clientId) {
    auto page = perform({.url = authorizationUrl(baseUrl, appParameters(clientId, "road"))});
    auto allowed = press(baseUrl, AuthorizationForm::read(page.body), "allow");
    // A refusal or a missing redirect leaves no "code", and at() then throws, so a failed sign-in
    // stops here and not at the token request.
    auto code = locationQuery(allowed.header("Location").value_or("")).at("code");
    // The verifier and redirect URI have to be the partners of the challenge and URI that
    // appParameters put into the first request.
    auto token = perform({.method = "POST",
                          .url = baseUrl + "/oauth/token",
                          .headers = {"Content-Type: application/x-www-form-urlencoded"},
                          .body = encodeForm({{"client_id", clientId},
                                              {"code", code},
                                              {"code_verifier", pkceVerifier},
                                              {"grant_type", "authorization_code"},
                                              {"redirect_uri", appRedirectUri}})});
    auto body = nlohmann::json::parse(token.body);
    return {body.at("access_token"), body.at("refresh_token")};
}

} // namespace testserver::testing

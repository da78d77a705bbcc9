#include "authorization_form.h"

#include "platform/foundation/url.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

namespace testserver::testing {

namespace {

namespace percent = platform::foundation::percent;

std::string unescapeHtml(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), character);
        }
    }
    return text;
}

std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        body += (body.empty() ? "" : "&") + percent::encode(name) + "=" + percent::encode(value);
    }
    return body;
}

} // namespace

AuthorizationForm AuthorizationForm::read(const std::string& html) {
    AuthorizationForm form;
    static const std::regex formTag(R"re(<form method="([^"]*)" action="([^"]*)">)re");
    static const std::regex hiddenTag(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), formTag); it != std::sregex_iterator();
         ++it) {
        ++form.forms;
        form.method = (*it)[1];
        form.action = unescapeHtml((*it)[2]);
    }
    for (auto it = std::sregex_iterator(html.begin(), html.end(), hiddenTag); it != std::sregex_iterator();
         ++it) {
        form.hiddenFields.emplace_back(unescapeHtml((*it)[1]), unescapeHtml((*it)[2]));
    }
    return form;
}

std::string AuthorizationForm::body(const std::string& decision) const {
    auto pairs = hiddenFields;
    pairs.emplace_back("decision", decision);
    return encodeForm(pairs);
}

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
        std::string item = rest.substr(0, amp);
        size_t eq = item.find('=');
        items.emplace(percent::decode(item.substr(0, eq)).value_or(""),
                      eq == std::string::npos ? "" : percent::decode(item.substr(eq + 1)).value_or(""));
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return items;
}

PageSignIn signInThroughPage(const std::string& baseUrl, const std::string& clientId) {
    auto page = perform({.url = authorizationUrl(baseUrl, appParameters(clientId, "road"))});
    auto allowed = press(baseUrl, AuthorizationForm::read(page.body), "allow");
    auto code = locationQuery(allowed.header("Location").value_or("")).at("code");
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

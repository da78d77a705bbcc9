/*
 * Builds one HTML form as a string and has htmlPage wrap it. The form carries the request's
 * parameters through the browser in hidden fields, so this function keeps nothing between showing
 * the page and receiving the decision.
 */
#include "testserver/authorization_page.h"

#include "testserver/html_page.h"

namespace testserver {

namespace {

constexpr std::string_view applicationName = "Ormvale Drive";

} // namespace

std::string authorizationPage(std::string_view systemName, std::string_view action,
                              const std::vector<std::pair<std::string, std::string>>& parameters) {
    const std::string application = htmlEscape(applicationName);
    const std::string system = htmlEscape(systemName);
    std::string body = "<h1>Connect " + application + " to " + system + "?</h1>\n";
    body += "<p><strong>" + application + "</strong> on this computer asks to open the drive of <strong>" +
            system + "</strong> in your file manager, to read its files and save your changes.</p>\n";
    body += "<p class=\"quiet\">You can sign it out again at any time in " + application + ".</p>\n";
    body += "<form method=\"post\" action=\"" + htmlEscape(action) + "\">\n";
    // Names and values both go through htmlEscape because they land inside quoted attributes,
    // where a bare quote would end the attribute early. The fields keep the order of the vector,
    // and repeated names stay repeated.
    for (const auto& [name, value] : parameters) {
        body +=
            "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">\n";
    }
    body += "<div class=\"actions\">\n"
            "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>\n"
            "<button type=\"submit\" name=\"decision\" value=\"allow\">Allow</button>\n"
            "</div>\n</form>\n";
    return htmlPage(std::string(applicationName) + " – " + std::string(systemName), body);
}

} // namespace testserver

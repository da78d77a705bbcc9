#include "testserver/html_page.h"

namespace testserver {

namespace {

constexpr std::string_view style = R"(
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       background: #eef1f6; color: #1c2433; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
main { background: #fff; border-radius: 12px; box-shadow: 0 8px 30px rgba(20, 34, 64, 0.12);
       padding: 32px 36px; max-width: 440px; width: calc(100% - 48px); }
.brand { margin: 0 0 20px; font-weight: 600; letter-spacing: 0.04em; color: #1d2f5c; text-transform: uppercase;
         font-size: 12px; }
h1 { margin: 0 0 12px; font-size: 21px; line-height: 1.3; }
p { margin: 0 0 12px; }
.quiet { color: #5b6577; font-size: 13px; }
.actions { display: flex; gap: 12px; justify-content: flex-end; margin-top: 24px; }
button { font: inherit; font-weight: 600; border-radius: 8px; padding: 9px 22px; cursor: pointer;
         border: 1px solid #c4cad6; background: #fff; color: #1c2433; }
button[value="allow"] { background: #1d2f5c; border-color: #1d2f5c; color: #fff; }
button:focus-visible { outline: 3px solid #8fb0ff; outline-offset: 2px; }
table { border-collapse: collapse; width: 100%; margin: 8px 0 12px; }
th, td { text-align: left; padding: 4px 0; vertical-align: top; }
th { color: #5b6577; font-weight: normal; width: 38%; }
ul { padding-left: 20px; margin: 0 0 12px; }
a { color: #1d4fc4; }
)";

} // namespace

std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string htmlPage(std::string_view title, std::string_view body) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    page += htmlEscape(title);
    page += "</title>\n<style>";
    page += style;
    page += "</style>\n</head>\n<body>\n<main>\n<p class=\"brand\">Ormvale</p>\n";
    page += body;
    page += "</main>\n</body>\n</html>\n";
    return page;
}

std::string problemPage(std::string_view title, std::string_view sentence) {
    return htmlPage(title, "<h1>" + htmlEscape(title) + "</h1>\n<p>" + htmlEscape(sentence) + "</p>\n");
}

void answerHtml(Exchange& exchange, int status, const std::string& page) {
    exchange.answer(status, page,
                    {{"Content-Type", "text/html; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                                 "frame-ancestors 'none'"}});
}

} // namespace testserver

// ormvale-stand-in-browser: the web browser of the tests and of the demo without a display. Set as the
// user's default browser, it is what a person confirming a sign-in would be: it loads the page it is
// given, follows redirects, presses "Allow" on an authorization page, and hands a redirect to another
// scheme (the application's callback) to the desktop with xdg-open.
//
//   ormvale-stand-in-browser URL        open the page; 0 once a callback was handed on, else 1
//   ormvale-stand-in-browser --make-default
//                                       register as the default web browser in $XDG_DATA_HOME
//
// ORMVALE_BROWSER_RECORD names a file to which every URL it is asked to open is appended, one a line.

#include "platform/appkit/child_process.h"
#include "platform/appkit/default_handler.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_scheme.h"
#include "platform/foundation/url_session.h"
#include "testserver/html_form.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using platform::foundation::HttpResponse;
using platform::foundation::Url;
using platform::foundation::UrlRequest;
using platform::foundation::UrlSession;
using testserver::HtmlForm;

constexpr const char* desktopFileName = "ormvale-stand-in-browser.desktop";
constexpr int maximumSteps = 20;

int fail(const std::string& message) {
    std::cerr << "ormvale-stand-in-browser: " << message << "\n";
    return 1;
}

void record(const std::string& url) {
    const char* file = std::getenv("ORMVALE_BROWSER_RECORD");
    if (file == nullptr || *file == '\0') {
        return;
    }
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string line = url + "\n";
        [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

bool isDesktopNamed() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr && *desktop != '\0';
}

int makeDefault() {
    auto program = std::filesystem::read_symlink("/proc/self/exe");
    try {
        // The types xdg-settings gives a default browser, so that it finds the entry complete and leaves it.
        platform::appkit::defaultHandler::install(desktopFileName, "Stand-in browser", program,
                                                  {"x-scheme-handler/http", "x-scheme-handler/https",
                                                   "x-scheme-handler/about", "x-scheme-handler/unknown",
                                                   "text/html"});
    } catch (const platform::appkit::DefaultHandlerError& error) {
        return fail(error.what());
    }
    // Desktops that keep their own setting learn it here; the generic one has it from xdg-mime already.
    // Without a named desktop xdg-settings only probes for one (hundreds of programs) to write the same.
    if (isDesktopNamed()) {
        platform::appkit::runProgram({"xdg-settings", "set", "default-web-browser", desktopFileName});
    }
    return 0;
}

bool isWeb(const std::optional<std::string>& scheme) {
    return scheme == "http" || scheme == "https";
}

// A callback of another scheme goes to the desktop, as a browser hands it to the scheme's handler. It
// begins with its scheme, so xdg-open never takes it for an option.
int handToDesktop(const std::string& location, const std::string& scheme) {
    if (scheme == "file") {
        return fail("a redirect to a local file is not followed");
    }
    if (!platform::appkit::runProgram({"xdg-open", location})) {
        return fail("xdg-open could not open the callback");
    }
    return 0;
}

std::string formBody(const HtmlForm& form) {
    std::string body;
    auto add = [&](const std::string& name, const std::string& value) {
        body += (body.empty() ? "" : "&") + platform::foundation::percent::encode(name) + "=" +
                platform::foundation::percent::encode(value);
    };
    for (const auto& [name, value] : form.hiddenFields) {
        add(name, value);
    }
    add("decision", "allow");
    return body;
}

// The authorization page's form: one whose submit button "decision" says "allow".
const HtmlForm* allowForm(const std::vector<HtmlForm>& forms) {
    for (const auto& form : forms) {
        for (const auto& [name, value] : form.submitButtons) {
            if (name == "decision" && value == "allow") {
                return &form;
            }
        }
    }
    return nullptr;
}

bool isHtml(const HttpResponse& response) {
    auto type = response.headers.value("Content-Type").value_or("");
    std::string lower;
    for (char c : type) {
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.starts_with("text/html");
}

int browse(Url url) {
    UrlSession session;
    UrlRequest request(std::move(url));
    for (int step = 0; step < maximumSteps; ++step) {
        std::optional<platform::foundation::DataResult> result;
        try {
            result = session.data(request);
        } catch (const std::exception& error) {
            return fail(std::string("the page could not be loaded: ") + error.what());
        }
        const auto& response = result->response;
        auto location = response.headers.value("Location");
        if (response.status >= 300 && response.status < 400 && location) {
            auto scheme = platform::foundation::urlScheme(*location);
            if (scheme && !isWeb(scheme)) {
                return handToDesktop(*location, *scheme);
            }
            auto next = response.url.resolve(*location);
            if (!next) {
                return fail("the redirect leads nowhere");
            }
            request = UrlRequest(std::move(*next));
            continue;
        }
        if (response.status != 200 || !isHtml(response)) {
            return fail("the page answered " + std::to_string(response.status) + ", which needs a person");
        }
        auto forms = HtmlForm::parse(result->body);
        const HtmlForm* form = allowForm(forms);
        if (form == nullptr || form->method != "post") {
            return fail("the page holds no form to allow the sign-in");
        }
        auto action = response.url.resolve(form->action);
        if (!action || !isWeb(action->scheme())) {
            return fail("the form sends to no web address");
        }
        request = UrlRequest(std::move(*action));
        request.method = "POST";
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.body = formBody(*form);
    }
    return fail("too many steps without reaching a callback");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return fail("usage: ormvale-stand-in-browser URL | --make-default");
    }
    std::string argument = argv[1];
    if (argument == "--make-default") {
        return makeDefault();
    }
    record(argument);
    auto url = Url::parse(argument);
    if (!url || !isWeb(url->scheme())) {
        return fail("only http and https addresses are opened");
    }
    return browse(std::move(*url));
}

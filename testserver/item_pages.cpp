#include "testserver/item_pages.h"

#include "platform/foundation/iso8601.h"
#include "platform/foundation/url.h"
#include "testserver/html_page.h"

namespace testserver {

namespace {

namespace percent = platform::foundation::percent;

std::string link(const DriveNode& node) {
    return "<a href=\"" + htmlEscape(ItemPages::pathPrefix + percent::encode(node.key)) + "\">" +
           htmlEscape(node.name) + "</a>";
}

std::string row(std::string_view label, const std::string& html) {
    return "<tr><th>" + std::string(label) + "</th><td>" + html + "</td></tr>\n";
}

} // namespace

void ItemPages::install(Router& router) {
    // The system's own address, which a user opens from the application: the drive's root.
    router.add("GET", "/",
               [this](Exchange& exchange, const PathCaptures&) { show(exchange, FakeDrive::rootKey); });
    router.add(
        "GET", std::string(pathPrefix) + "{key}",
        [this](Exchange& exchange, const PathCaptures& captures) { show(exchange, captures.at("key")); });
}

std::string ItemPages::location(const DriveNode& node) const {
    std::string trail;
    for (auto parent = drive_.find(node.parent); parent; parent = drive_.find(parent->parent)) {
        trail = link(*parent) + (trail.empty() ? "" : " / " + trail);
    }
    return trail;
}

void ItemPages::show(Exchange& exchange, const std::string& key) const {
    auto node = drive_.find(key);
    if (!node) {
        answerHtml(exchange, 404, problemPage("Not found", "This entry is not in the drive (any more)."));
        return;
    }
    std::string body = "<h1>" + htmlEscape(node->name) + "</h1>\n<table>\n";
    body += row("Kind", htmlEscape(node->kind));
    if (!node->parent.empty()) {
        body += row("In", location(*node));
    }
    if (!node->isCollection) {
        body += row("Size", std::to_string(node->size()) + " bytes");
        body += row("Version", std::to_string(node->version));
    }
    body += row("Changed", htmlEscape(platform::foundation::iso8601::format(node->modifiedAt)));
    if (node->readOnly || node->fixed) {
        body += row("Changes", node->readOnly ? "read-only" : "kept in place");
    }
    body += "</table>\n";
    if (node->isCollection) {
        auto children = drive_.list(key);
        body += children.empty() ? "<p class=\"quiet\">Empty.</p>\n" : "<ul>\n";
        for (const auto& child : children) {
            body += "<li>" + link(child) + "</li>\n";
        }
        body += children.empty() ? "" : "</ul>\n";
    }
    answerHtml(exchange, 200, htmlPage(node->name, body));
}

} // namespace testserver

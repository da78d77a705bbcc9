#include "testserver/html_form.h"

#include <cctype>
#include <map>

namespace testserver {
namespace {

using Attributes = std::map<std::string, std::string>;

std::string lowerCased(std::string_view text) {
    std::string lower;
    for (char c : text) {
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

void appendUtf8(std::string& out, unsigned long code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The character references a server writes into attribute values; an unknown one stays as written.
std::string decodeReferences(std::string_view text) {
    static const std::map<std::string, std::string, std::less<>> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto semicolon = text.find(';', i);
        if (text[i] != '&' || semicolon == std::string_view::npos || semicolon - i > 10) {
            out += text[i];
            continue;
        }
        auto name = text.substr(i + 1, semicolon - i - 1);
        if (auto found = named.find(name); found != named.end()) {
            out += found->second;
        } else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            auto digits = std::string(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (digits.empty() || *end != '\0') {
                out += text[i];
                continue;
            }
            appendUtf8(out, code);
        } else {
            out += text[i];
            continue;
        }
        i = semicolon;
    }
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a start tag from just after its name up to its ">", and moves past it.
Attributes readAttributes(std::string_view html, std::size_t& at) {
    Attributes attributes;
    while (at < html.size() && html[at] != '>') {
        if (isSpace(html[at]) || html[at] == '/') {
            ++at;
            continue;
        }
        auto nameStart = at;
        while (at < html.size() && !isSpace(html[at]) && html[at] != '=' && html[at] != '>' &&
               html[at] != '/') {
            ++at;
        }
        auto name = lowerCased(html.substr(nameStart, at - nameStart));
        while (at < html.size() && isSpace(html[at])) {
            ++at;
        }
        std::string value;
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && isSpace(html[at])) {
                ++at;
            }
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                char quote = html[at++];
                auto end = html.find(quote, at);
                end = end == std::string_view::npos ? html.size() : end;
                value = decodeReferences(html.substr(at, end - at));
                at = std::min(end + 1, html.size());
            } else {
                auto start = at;
                while (at < html.size() && !isSpace(html[at]) && html[at] != '>') {
                    ++at;
                }
                value = decodeReferences(html.substr(start, at - start));
            }
        }
        attributes.emplace(std::move(name), std::move(value)); // the first of a repeated name counts
    }
    if (at < html.size()) {
        ++at;
    }
    return attributes;
}

std::string attribute(const Attributes& attributes, const char* name, std::string fallback = "") {
    auto found = attributes.find(name);
    return found == attributes.end() ? fallback : found->second;
}

} // namespace

std::vector<HtmlForm> HtmlForm::parse(std::string_view html) {
    std::vector<HtmlForm> forms;
    bool inForm = false; // the last of `forms` is still open
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at, 4) == "<!--") {
            auto end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        ++at;
        bool closing = at < html.size() && html[at] == '/';
        at += closing ? 1 : 0;
        auto nameStart = at;
        while (at < html.size() && std::isalnum(static_cast<unsigned char>(html[at]))) {
            ++at;
        }
        auto tag = lowerCased(html.substr(nameStart, at - nameStart));
        if (tag.empty()) {
            continue;
        }
        auto attributes = readAttributes(html, at);
        if (tag == "form") {
            // Forms do not nest: a new one, or an end tag, ends the one before.
            inForm = !closing;
            if (inForm) {
                auto& form = forms.emplace_back();
                form.method = lowerCased(attribute(attributes, "method", "get"));
                form.action = attribute(attributes, "action");
            }
            continue;
        }
        if ((tag != "input" && tag != "button") || closing || !inForm || !attributes.contains("name")) {
            continue;
        }
        auto type = lowerCased(attribute(attributes, "type", tag == "button" ? "submit" : "text"));
        Field field{attribute(attributes, "name"), attribute(attributes, "value")};
        if (tag == "input" && type == "hidden") {
            forms.back().hiddenFields.push_back(std::move(field));
        } else if (type == "submit") {
            forms.back().submitButtons.push_back(std::move(field));
        }
    }
    return forms;
}

} // namespace testserver

#include "testserver/sample_documents.h"

#include "testserver/html_page.h"

#include <cstdio>

namespace testserver::sample_documents {

namespace {

constexpr int maximumPdfLines = 48;

// One code point from UTF-8 text, advancing `at`; malformed bytes count as U+FFFD.
char32_t nextCodePoint(std::string_view text, size_t& at) {
    unsigned char lead = static_cast<unsigned char>(text[at++]);
    int continuation = lead < 0x80         ? 0
                       : (lead >> 5) == 6  ? 1
                       : (lead >> 4) == 14 ? 2
                       : (lead >> 3) == 30 ? 3
                                           : -1;
    if (continuation < 0) {
        return U'\uFFFD';
    }
    char32_t point = continuation == 0 ? lead : lead & (0x3F >> continuation);
    for (int i = 0; i < continuation; ++i) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) >> 6) != 2) {
            return U'\uFFFD';
        }
        point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return point;
}

char winAnsi(char32_t point) {
    switch (point) {
    case U'€':
        return '\x80';
    case U'„':
        return '\x84';
    case U'…':
        return '\x85';
    case U'“':
        return '\x93';
    case U'”':
        return '\x94';
    case U'–':
        return '\x96';
    case U'—':
        return '\x97';
    default:
        break;
    }
    if (point < 0x80 || (point >= 0xA0 && point <= 0xFF)) {
        return static_cast<char>(point);
    }
    return '?';
}

// A PDF string literal of the text.
std::string pdfString(std::string_view text) {
    std::string literal = "(";
    for (size_t at = 0; at < text.size();) {
        char c = winAnsi(nextCodePoint(text, at));
        if (c == '(' || c == ')' || c == '\\') {
            literal += '\\';
        }
        literal += c;
    }
    return literal + ")";
}

std::string pageContent(std::string_view title, const std::vector<std::string>& lines) {
    std::string content =
        "BT\n/F1 16 Tf\n56 780 Td\n" + pdfString(title) + " Tj\n/F2 11 Tf\n15 TL\n0 -12 Td\n";
    for (size_t i = 0; i < lines.size() && i < size_t(maximumPdfLines); ++i) {
        content += "T*\n" + pdfString(lines[i]) + " Tj\n";
    }
    return content + "ET\n";
}

std::string csvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

} // namespace

std::string pdf(std::string_view title, const std::vector<std::string>& lines) {
    const std::string content = pageContent(title, lines);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    // The second line's high bytes tell transfer programs that the file is binary.
    std::string document = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(document.size());
        document += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = document.size();
    document += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        document += entry;
    }
    document += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                std::to_string(xref) + "\n%%EOF\n";
    return document;
}

std::string csv(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            text += (i == 0 ? "" : ",") + csvField(row[i]);
        }
        text += "\r\n";
    }
    return text;
}

std::string html(std::string_view title, const std::vector<std::string>& paragraphs) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       htmlEscape(title) + "</title>\n</head>\n<body>\n<h1>" + htmlEscape(title) + "</h1>\n";
    for (const auto& paragraph : paragraphs) {
        page += "<p>" + htmlEscape(paragraph) + "</p>\n";
    }
    return page + "</body>\n</html>\n";
}

} // namespace testserver::sample_documents

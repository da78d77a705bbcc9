#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small documents made from code, so that the demo's drive holds files that open in the usual programs
// while the repository holds no binary files.
namespace testserver::sample_documents {

// A one-page A4 PDF with a bold title and lines of text in Helvetica. Characters outside the PDF's
// WinAnsi set print as "?"; lines beyond the page are cut off.
std::string pdf(std::string_view title, const std::vector<std::string>& lines);

// Comma-separated rows with CRLF line ends; fields holding a comma, a quote or a line break are quoted.
std::string csv(const std::vector<std::vector<std::string>>& rows);

// A plain HTML page with a heading and paragraphs of text (escaped).
std::string html(std::string_view title, const std::vector<std::string>& paragraphs);

} // namespace testserver::sample_documents

/*
 * Checks the generated PDF, CSV and HTML texts by looking for exact byte sequences. The PDF test
 * uses a checker that follows the file's own pointers: from startxref to the table, from each
 * table entry to its object, and from /Length to the end of the stream.
 */
#include "testserver/sample_documents.h"

#include <gtest/gtest.h>

namespace {

namespace documents = testserver::sample_documents;

size_t numberAt(const std::string& text, size_t at) {
    return std::stoul(text.substr(at, text.find('\n', at) - at));
}

// Each offset of the cross-reference table must point at its object, and startxref at the table;
// readers that trust the table show nothing otherwise.
void expectConsistentCrossReferences(const std::string& pdf) {
    ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
    ASSERT_TRUE(pdf.ends_with("%%EOF\n"));
    const size_t start = pdf.rfind("startxref\n");
    ASSERT_NE(start, std::string::npos);
    // The 10 skips "startxref\n" itself.
    const size_t table = numberAt(pdf, start + 10);
    const std::string head = "xref\n0 7\n0000000000 65535 f \n";
    ASSERT_EQ(pdf.compare(table, head.size(), head), 0);
    for (int object = 1; object <= 6; ++object) {
        // Entries are 20 bytes each and head already covers object 0, so the entry of object 3
        // starts 40 bytes after head.
        const std::string entry = pdf.substr(table + head.size() + size_t(object - 1) * 20, 20);
        ASSERT_TRUE(entry.ends_with(" 00000 n \n")) << entry;
        const std::string header = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(std::stoul(entry.substr(0, 10)), header.size(), header), 0)
            << "object " << object;
    }
    const size_t length = pdf.find("/Length ");
    ASSERT_NE(length, std::string::npos);
    // The marker is 10 characters long, so streamStart is the first content byte; adding the
    // length, read from behind the 8 characters of "/Length ", must land on endstream.
    const size_t streamStart = pdf.find(">>\nstream\n", length) + 10;
    EXPECT_EQ(pdf.compare(streamStart + std::stoul(pdf.substr(length + 8)), 10, "endstream\n"), 0);
}

TEST(SampleDocuments, PdfHoldsTheTextInWinAnsiWithConsistentOffsets) {
    std::string pdf =
        documents::pdf("Vertrag (Entwurf) – Müller\\Söhne", {"Summe: 12 €", "Pfeil → hier", "ß"});
    expectConsistentCrossReferences(pdf);
    // One byte per character: the en dash is 0x96 and ü is 0xFC, while parentheses and backslashes
    // gain a backslash. The arrow has no such byte and becomes '?'.
    EXPECT_NE(pdf.find("(Vertrag \\(Entwurf\\) \x96 M\xFCller\\\\S\xF6hne) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Summe: 12 \x80) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Pfeil ? hier) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(\xDF) Tj"), std::string::npos);

    std::vector<std::string> many(200, "line");
    expectConsistentCrossReferences(documents::pdf("Long", many));
}

TEST(SampleDocuments, CsvQuotesOnlyFieldsThatNeedIt) {
    // The last row holds one empty field, which leaves just its line ending.
    EXPECT_EQ(
        documents::csv({{"Name", "Note"}, {"Lift & Co. KG", "a, b"}, {"say \"hi\"", "two\nlines"}, {""}}),
        "Name,Note\r\nLift & Co. KG,\"a, b\"\r\n\"say \"\"hi\"\"\",\"two\nlines\"\r\n\r\n");
}

TEST(SampleDocuments, HtmlEscapesTitleAndParagraphs) {
    auto html = documents::html("A <b> & C", {"x < y", "\"quoted\""});
    EXPECT_NE(html.find("<title>A &lt;b&gt; &amp; C</title>"), std::string::npos);
    EXPECT_NE(html.find("<p>x &lt; y</p>"), std::string::npos);
    EXPECT_NE(html.find("<p>&quot;quoted&quot;</p>"), std::string::npos);
}

} // namespace

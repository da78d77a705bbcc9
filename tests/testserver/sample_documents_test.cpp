#include "testserver/sample_documents.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

namespace documents = testserver::sample_documents;

// Each offset of the cross-reference table must point at its object, and startxref at the table;
// readers that trust the table show nothing otherwise.
void expectConsistentCrossReferences(const std::string& pdf) {
    ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
    ASSERT_TRUE(pdf.ends_with("%%EOF\n"));
    std::smatch start;
    ASSERT_TRUE(std::regex_search(pdf, start, std::regex("startxref\n([0-9]+)\n%%EOF\n$")));
    size_t table = std::stoul(start[1]);
    ASSERT_EQ(pdf.compare(table, 5, "xref\n"), 0);
    std::regex entry("([0-9]{10}) 00000 n \n");
    int object = 1;
    for (auto it = std::sregex_iterator(pdf.begin() + long(table), pdf.end(), entry);
         it != std::sregex_iterator(); ++it, ++object) {
        std::string header = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(std::stoul((*it)[1]), header.size(), header), 0) << "object " << object;
    }
    EXPECT_EQ(object, 7);
    std::smatch length;
    ASSERT_TRUE(std::regex_search(pdf, length, std::regex("/Length ([0-9]+) >>\nstream\n")));
    size_t streamStart = size_t(length.position(0) + length.length(0));
    EXPECT_EQ(pdf.compare(streamStart + std::stoul(length[1]), 10, "endstream\n"), 0);
}

TEST(SampleDocuments, PdfHoldsTheTextInWinAnsiWithConsistentOffsets) {
    std::string pdf =
        documents::pdf("Vertrag (Entwurf) – Müller\\Söhne", {"Summe: 12 €", "Pfeil → hier", "ß"});
    expectConsistentCrossReferences(pdf);
    EXPECT_NE(pdf.find("(Vertrag \\(Entwurf\\) \x96 M\xFCller\\\\S\xF6hne) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Summe: 12 \x80) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(Pfeil ? hier) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(\xDF) Tj"), std::string::npos);

    std::vector<std::string> many(200, "line");
    expectConsistentCrossReferences(documents::pdf("Long", many));
}

TEST(SampleDocuments, CsvQuotesOnlyFieldsThatNeedIt) {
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

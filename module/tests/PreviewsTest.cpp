/*
 * Unit tests of the preview text functions: line wrapping with CR LF and with "<br>", certificate
 * descriptions as HTML, the XML and signed preview pages, kind texts and file names. Declarations
 * are built in memory and added to a TXMLDataList, so no files or window are needed. Pages are
 * compared whole where the full layout is fixed, and by substring where only one part is checked.
 */
#include <gtest/gtest.h>

#include "module/UDorvane_Previews.h"
#include "module/UXMLData.h"

namespace {

// Splits at each CR LF. Text after the last CR LF is not returned and fails the EXPECT_EQ; for
// example, "a\r\nb" gives {"a"} and a failure.
std::vector<std::string> Lines(const std::string& wrapped) {
  std::vector<std::string> out;
  size_t at = 0, end;
  while ((end = wrapped.find("\r\n", at)) != std::string::npos) {
    out.push_back(wrapped.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(at, wrapped.size());  // every line is ended by CR LF
  return out;
}

TEST(Previews, WrapLongLinesBase64) {
  std::string b64(1000, 'A');
  b64[200] = '+';  // taken by the first line as its 201st character
  b64[650] = 'B';  // a word character stays for the next line
  const auto lines = Lines(WrapLongLines(b64, 200, 200));
  // Worked: 201 + 200 + 200 + 200 + 199 = 1000 characters over the five lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].size(), 201u);
  EXPECT_EQ(lines[0].back(), '+');
  EXPECT_EQ(lines[1].size(), 200u);
  EXPECT_EQ(lines[4].size(), 199u);
}

TEST(Previews, WrapLongLinesSignedXml) {
  // The cut at 250 falls into a word that ends within 300: the piece ends just after the blank.
  const std::string word_then_blank = std::string(240, 'x') + " " + std::string(20, 'y') + " tail";
  // The first blank after the word comes at index 261, within 300, so the first line is 262
  // characters long and ends with that blank.
  auto lines = Lines(WrapLongLines(word_then_blank, 250, 300));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(240, 'x') + " " + std::string(20, 'y') + " ");
  EXPECT_EQ(lines[1], "tail");
  // A run of word characters that reaches 300 leaves the cut at exactly 250.
  lines = Lines(WrapLongLines(std::string(400, 'z'), 250, 300));
  ASSERT_EQ(lines.size(), 2u);
  // The remaining 150 characters make the second line.
  EXPECT_EQ(lines[0].size(), 250u);
  // Line breaks, "<br>" and empty lines; characters, not bytes, are counted.
  EXPECT_EQ(WrapLongLines("a<br>b\r\n\r\nc", 250, 300), "a\r\nb\r\n\r\nc\r\n");
  EXPECT_EQ(WrapLongLines("", 250, 300), "");
  // "é" (U+00E9) is a word character, "ą" (U+0105) is not.
  lines = Lines(WrapLongLines(std::string(10, 'x') + "éééé z", 12, 20));
  // The ten x and four é make 14 characters, past 12; é continues the word up to the blank at 14,
  // within 20, so the line is 15 characters.
  EXPECT_EQ(lines[0], std::string(10, 'x') + "éééé ");
  lines = Lines(WrapLongLines(std::string(10, 'x') + "ąąąą z", 12, 20));
  // As with '+' in the Base64 test, the non-word character at the cut joins the line, which gives
  // 13 characters.
  EXPECT_EQ(lines[0], std::string(10, 'x') + "ąąą");
  // The HTML variant ends each line with "<br>"; a limit of 1 puts one character on each line.
  EXPECT_EQ(WrapLongLinesHtml("ab", 1, 1), "a<br>b<br>");
}

// Each "key = value" line becomes a list item with the value in bold; items are joined by "<br>",
// with none after the last.
TEST(Previews, CertDescriptionToHtml) {
  EXPECT_EQ(CertDescriptionToHtml("CN = Jan Testowy\r\nO = Firma\r\n"),
            "<li>CN: <b>Jan Testowy</b></li><br><li>O: <b>Firma</b></li>");
}

TXMLDataPtr Declaration(const std::string& title, const std::string& xml) {
  auto d = std::make_shared<TXMLData>();
  d->FTitle = title;
  d->FXML = xml;
  return d;
}

// An empty title shows as "\"\"". An XML declaration is put first, and a nested element is
// indented by four non-breaking spaces.
TEST(Previews, XmlPageOfOneDeclaration) {
  TXMLDataList list;
  list.Add(Declaration("", "<a><b>1</b></a>"));
  const std::string page = BuildXmlPreviewPage(&list, 0);
  EXPECT_EQ(page,
            "<html><head><title>XML do wysłania</title></head><body><font face=\"Verdana\">"
            "<h1>\"\"<br>Dane XML przed podpisaniem:</h1></font>"
            "<table border=\"0\" bgcolor=\"#FFF7D2\"><tr><td>&lt;?xml&nbsp;&nbsp;version=\"1.0\"?&gt;<br>&lt;a&gt;<br>"
            "&nbsp;&nbsp;&nbsp;&nbsp;&lt;b&gt;1&lt;/b&gt;<br>&lt;/a&gt;\n</td></tr></table><p></p></body></html>");
  EXPECT_EQ(BuildXmlPreviewPage(nullptr, 0), "");
}

// Index -1 builds every declaration with a contents list linking "#xmlN"; an untitled one falls
// back to "XML N" with N one past its index, so the second is "XML 2".
TEST(Previews, XmlPageOfAllDeclarations) {
  TXMLDataList list;
  list.Add(Declaration("PIT-37", "<a/>"));
  list.Add(Declaration("", "not xml"));
  const std::string page = BuildXmlPreviewPage(&list, -1);
  EXPECT_NE(page.find("<h1>Dane XML przed podpisaniem:</h1><ul><li><a href=\"#xml0\">PIT-37</a></li>"
                      "<li><a href=\"#xml1\">XML 2</a></li></ul></font>"),
            std::string::npos);
  EXPECT_NE(page.find("<a name=\"xml1\"></a><h2>XML 2</h2></font><table border=\"0\" bgcolor=\"#FFF7D2\"><tr><td>"
                      "</td></tr></table>"),
            std::string::npos);  // a text that does not parse leaves its table empty
  // One index gives only that declaration, without the contents list or the others' anchors.
  const std::string one = BuildXmlPreviewPage(&list, 1);
  EXPECT_EQ(one.find("xml0"), std::string::npos);
  EXPECT_NE(one.find("<h1>Dane XML przed podpisaniem:</h1></font>"), std::string::npos);
}

TEST(Previews, SignedPage) {
  TXMLDataList list;
  auto d = Declaration("", "<a/>");
  d->FSignedData = "<a/>";
  d->FSignatureType = TSignatureType::stPITZ_UBD;
  list.Add(d);
  // For stPITZ_UBD the page shows the signed XML and its Base64 form; "<a/>" encodes to
  // "PGEvPg==".
  const std::string page = BuildSignedPreviewPage(&list, 0);
  EXPECT_EQ(page,
            "<html><head><title>Podpisany XML do wysłania</title></head><body><font face=\"Verdana\">"
            "<h1>Podpisane dane są gotowe do wysłania.</h1><p>Podgląd danych:</p></font>"
            "<a name=\"xml0\"></a><font face=\"Verdana\"><h2>XML - Dokument zbiorczy podpisano danymi XML</h2></font>"
            "<table border=\"0\" bgcolor=\"#FFF7D2\"><tr><td>&lt;a/&gt;<br></td></tr></table>"
            "<a name=\"xmlbase64_0\"></a><font face=\"Verdana\"><h2>XML - Podpisano i zakodowano xBase64</h2></font>"
            "<table border=\"0\" bgcolor=\"#FFF7D2\"><tr><td>PGEvPg==<br></td></tr></table><p></p></body></html>");
  // A second declaration, with certificate index 0 set, gets a certificate heading and the table
  // of the certificate used.
  list.Add(Declaration("", "<b/>"));
  list.SetCertIndex(0);
  const std::string second = BuildSignedPreviewPage(&list, 1);
  EXPECT_NE(second.find("<h2>XML 2 - Podpisano ceryfikatem</h2>"), std::string::npos);
  EXPECT_NE(second.find("<p>Do podpisywania użyto certyfikat wystawiony:</p><table border=\"1\""), std::string::npos);
}

// Titles and certificate texts have &, <, >, " and ' turned into entities.
TEST(Previews, TitlesAndCertificateTextsAreEscaped) {
  const std::string title = "PIT-37 <b>\"Jan & 'Ola'\"</b>";
  const std::string shown = "PIT-37 &lt;b&gt;&quot;Jan &amp; &#39;Ola&#39;&quot;&lt;/b&gt;";
  TXMLDataList list;
  auto d = Declaration(title, "<a/>");
  d->FSignedData = "<a/>";
  list.Add(d);
  EXPECT_NE(BuildXmlPreviewPage(&list, 0).find("<h1>\"" + shown + "\"<br>Dane XML przed podpisaniem:</h1>"),
            std::string::npos);
  EXPECT_NE(BuildSignedPreviewPage(&list, 0).find("<h2>" + shown + " - Podpisano ceryfikatem</h2>"), std::string::npos);
  EXPECT_NE(BuildSignedPreviewPage(&list, 0).find("<h2>" + shown + " - Podpisano i zakodowano xBase64</h2>"),
            std::string::npos);
  list.Add(Declaration(title, "<b/>"));
  const std::string all = BuildXmlPreviewPage(&list, -1);
  EXPECT_NE(all.find("<li><a href=\"#xml1\">" + shown + "</a></li>"), std::string::npos);
  EXPECT_NE(all.find("<a name=\"xml1\"></a><h2>" + shown + "</h2>"), std::string::npos);
  // No raw "<b>" from the titles reaches the page of all declarations.
  EXPECT_EQ(all.find("<b>"), std::string::npos);
  EXPECT_EQ(CertDescriptionToHtml("CN = <i>Jan</i> & \"Syn\"\r\n"),
            "<li>CN: <b>&lt;i&gt;Jan&lt;/i&gt; &amp; &quot;Syn&quot;</b></li>");
}

TEST(Previews, KindTextsAndFileNames) {
  EXPECT_STREQ(SignedKindText(TSignatureType::stMPO_UBD), "Podpisano danymi MPO");
  EXPECT_STREQ(SignedKindText(TSignatureType::stCertZ_UBD), "Dokument zbiorczy podpisano ceryfikatem");
  // Both '/' and ':' become '_', and the blank is kept.
  EXPECT_EQ(SafeFileName("PIT/37: 2023"), "PIT_37_ 2023");
}

}  // namespace

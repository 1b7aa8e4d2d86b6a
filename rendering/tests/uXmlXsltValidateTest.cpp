/*
 * Tests schema validation in TXMLToHTML against a local form server that publishes a namespace
 * page, a schema and a stylesheet for a form. SetXML with validation switched on puts the schema
 * and stylesheet into the cache folder, validates the declaration and writes the result into the
 * shared error list. The tests check the exact lines, that they sit between "<p>" and "</p>", and
 * that a compiled schema is reused only while the schema and the files it imports or includes stay
 * unwritten. They also check that RunTransform reports through the dispatcher whatever the
 * validation found.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "rendering/tests/ProbeFiles.h"
#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

using rendertest::FormServer;

// The form's path on the server; Namespace() joins the server base to it without its leading "/".
const std::string kTestFormPath = "/wzor/test/1/";

// extra goes before the root element, so a test can add an import or a broken element. Kwota must
// be an integer and PESEL must match the 11-digit pattern.
std::string TestSchema(const std::string& ns, const std::string& extra) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + ns + "\" xmlns=\"" + ns +
         "\" elementFormDefault=\"qualified\">\n" + extra +
         "<xsd:element name=\"Deklaracja\"><xsd:complexType><xsd:sequence>\n"
         "<xsd:element name=\"Naglowek\"><xsd:complexType><xsd:sequence>\n"
         "<xsd:element name=\"KodFormularza\"><xsd:complexType><xsd:simpleContent><xsd:extension base=\"xsd:string\">\n"
         "<xsd:attribute name=\"kodSystemowy\" type=\"xsd:string\"/><xsd:attribute name=\"wersjaSchemy\" type=\"xsd:string\"/>\n"
         "</xsd:extension></xsd:simpleContent></xsd:complexType></xsd:element>\n"
         "</xsd:sequence></xsd:complexType></xsd:element>\n"
         "<xsd:element name=\"Kwota\" type=\"xsd:integer\"/>\n"
         "<xsd:element name=\"PESEL\"><xsd:simpleType><xsd:restriction base=\"xsd:string\">"
         "<xsd:pattern value=\"\\d{11}\"/></xsd:restriction></xsd:simpleType></xsd:element>\n"
         "</xsd:sequence></xsd:complexType></xsd:element>\n"
         "</xsd:schema>\n";
}

const std::string kTestStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><html><body>ok</body></html></xsl:template></xsl:stylesheet>";

class ValidationTest : public ::testing::Test {
 protected:
  // Publishes a form of the tests with the given schema and returns a declaration of it.
  std::string PublishTestForm(const std::string& schema, const std::string& kwota, const std::string& pesel) {
    server_.SetAnswer(kTestFormPath, {200, server_.NamespacePage(kTestFormPath)});
    server_.SetAnswer(kTestFormPath + "schemat.xsd", {200, schema});
    server_.SetAnswer(kTestFormPath + "styl.xsl", {200, kTestStylesheet});
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deklaracja xmlns=\"" + Namespace() + "\">\n"
           "  <Naglowek><KodFormularza kodSystemowy=\"TEST (1)\" wersjaSchemy=\"1-0E\">TEST</KodFormularza></Naglowek>\n"
           "  <Kwota>" + kwota + "</Kwota>\n"
           "  <PESEL>" + pesel + "</PESEL>\n"
           "</Deklaracja>\n";
  }
  std::string Namespace() const { return server_.Base() + kTestFormPath.substr(1); }

  rendertest::RenderEnvironment env_;
  FormServer server_;
  platform::testing::QueueDispatcher dispatcher_;
};

// "dużo" is not an integer, and "123" fails the 11-digit pattern. There is one line per error,
// column 0, apostrophes escaped as &#39;, and only the pattern error has a reason.
TEST_F(ValidationTest, TwoSchemaErrorsGiveTheExactLinesInOrder) {
  const std::string xml = PublishTestForm(TestSchema(Namespace(), ""), "dużo", "123");
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetXML(xml);
  const std::string ns = "{" + Namespace() + "}";
  EXPECT_EQ(ErrorList().Lines(),
            (std::vector<std::string>{
                "<p>",
                "<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>",
                "<font color=\"red\">linia: 4   kolumna: 0</font>   Wartość: <font color=\"red\">dużo</font>"
                "<br>Element &#39;" + ns + "Kwota&#39;: &#39;dużo&#39; is not a valid value of the atomic type "
                "&#39;xs:integer&#39;.\n<br>",
                "<font color=\"red\">linia: 5   kolumna: 0</font>   Wartość: <font color=\"red\">123</font>"
                "   Powód błędu: \\d{11}<br>Element &#39;" + ns + "PESEL&#39;: [facet &#39;pattern&#39;] The value "
                "&#39;123&#39; is not accepted by the pattern &#39;\\d{11}&#39;.\n<br>",
                "</p>",
            }));
  EXPECT_EQ(component.XsdFileName(), "TEST(1)_v1-0E.xsd");
  EXPECT_EQ(env_.CacheFiles(), (std::vector<std::string>{"TEST(1)_v1-0E.xsd", "TEST(1)_v1-0E.xsl"}));

  // The validation does not gate the transform, and its lines never reach the report.
  rendertest::ReportLog log;
  component.SetOnEndTransform(log.Handler());
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return !log.reports.empty(); }));
  // A count of 0 with "ok" in the HTML shows that the transform ran although validation failed.
  EXPECT_EQ(log.reports[0].count, 0);
  EXPECT_NE(log.reports[0].html.find("ok"), std::string::npos);
}

TEST_F(ValidationTest, ASchemaThatDoesNotCompileIsReportedInsideTheParagraph) {
  // The unknown type "Nieznany" makes the schema fail to compile. The library's message about it
  // follows "<p>", and the read error naming the schema file comes just before "</p>".
  const std::string xml = PublishTestForm(TestSchema(Namespace(), "<xsd:element name=\"Zly\" type=\"Nieznany\"/>\n"), "1",
                                          "12345678901");
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetXML(xml);
  const std::vector<std::string> lines = ErrorList().Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "<p>");
  EXPECT_NE(lines[1].find("Nieznany"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[lines.size() - 2], "<strong>Błąd odczytu schematu xsd: TEST(1)_v1-0E.xsd.<br></strong>");
  EXPECT_EQ(lines.back(), "</p>");
}

// The schema compiled for one declaration serves the next one of the same form while the files it
// was compiled from stay the same.
TEST_F(ValidationTest, ASchemaIsKeptWhileItsFilesStayTheSame) {
  const std::string schema = TestSchema(Namespace(), "");
  const std::string xml = PublishTestForm(schema, "1", "123");
  const std::string cached = env_.CacheDir() + "TEST(1)_v1-0E.xsd";
  const std::string three_digits = rendertest::ReplaceAll(schema, "\\d{11}", "\\d{3}");
  struct Case {
    const char* name;
    std::string rewritten;  // the cached schema's new content; empty: left alone
    bool compiled_again;
    bool valid;
  };
  // Writing the same text again counts as a change and compiles the schema again. A schema that
  // only asks for three digits makes PESEL "123" valid and leaves the list empty.
  const Case cases[] = {
      {"unchanged", "", false, false},
      {"the same text written again", schema, true, false},
      {"another schema", three_digits, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restores the original schema before a new component compiles it. With Kwota "1"
    // only the PESEL error remains, which gives four lines: "<p>", the header, the error and
    // "</p>".
    testsupport::WriteFile(cached, schema);
    TXMLToHTML component(dispatcher_);
    component.SetValidateInData(true);
    component.SetXML(xml);
    const std::vector<std::string> invalid = ErrorList().Lines();
    ASSERT_EQ(invalid.size(), 4u);
    if (!c.rewritten.empty()) testsupport::WriteFile(cached, c.rewritten);
    // The watch records whether the cached schema is opened during the next SetXML, which happens
    // only when it is compiled again.
    rendertest::OpenWatch watch(cached);
    component.SetXML(xml);
    EXPECT_EQ(watch.Opened(), c.compiled_again);
    EXPECT_EQ(ErrorList().Lines(), c.valid ? std::vector<std::string>{} : invalid);
  }

  // A file it imports that was missing counts as soon as it is there.
  const std::string imported = env_.CacheDir() + "dodatek.xsd";
  const std::string dodatek = "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:dodatek\">"
                              "<xsd:element name=\"a\" type=\"xsd:string\"/></xsd:schema>";
  // dodatek.xsd is missing at the first SetXML and is written only afterwards, so the second
  // SetXML has to compile again.
  testsupport::WriteFile(cached, TestSchema(Namespace(), "<xsd:import namespace=\"urn:dodatek\" schemaLocation=\"dodatek.xsd\"/>\n"));
  {
    TXMLToHTML component(dispatcher_);
    component.SetValidateInData(true);
    component.SetXML(xml);
    testsupport::WriteFile(imported, dodatek);
    rendertest::OpenWatch watch(cached);
    component.SetXML(xml);
    EXPECT_TRUE(watch.Opened());
  }

  // A compilation that said something is not kept: the next declaration would miss its lines.
  testsupport::WriteFile(cached, TestSchema(Namespace(), "<xsd:import namespace=\"urn:dodatek\" schemaLocation=\"dodatek.xsd\"/>\n"
                                                         "<xsd:import namespace=\"urn:dodatek\" schemaLocation=\"inny.xsd\"/>\n"));
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetXML(xml);
  const std::vector<std::string> lines = ErrorList().Lines();
  // A second import of the same namespace makes the compilation write a "Skipping import" line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[2].find("Skipping import"), std::string::npos) << lines[2];
  rendertest::OpenWatch watch(cached);
  component.SetXML(xml);
  EXPECT_TRUE(watch.Opened());
  // Compiling again reproduces the same lines, so the second declaration reports them too.
  EXPECT_EQ(ErrorList().Lines(), lines);
}

// A file that the schema includes counts as well.
TEST_F(ValidationTest, AChangedIncludedFileCompilesTheSchemaAgain) {
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  // The pcc3-6 declarations use "PCC-3(6)_v1-0E.xsd", which includes "StrukturyDanych_v12-0E.xsd".
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  ASSERT_EQ(ErrorList().Lines(), std::vector<std::string>{});
  const std::string schema = env_.CacheDir() + "PCC-3(6)_v1-0E.xsd";
  const std::string included = env_.CacheDir() + "StrukturyDanych_v12-0E.xsd";
  {
    rendertest::OpenWatch watch(schema);
    component.SetXML(server_.Declaration("pcc3-6_data1.xml"));
    // Another declaration of the same form, with no file written in between, reuses the compiled
    // schema.
    EXPECT_FALSE(watch.Opened());
  }
  // Rewriting the included file with its own content counts as a change.
  testsupport::WriteFile(included, testsupport::ReadFile(included));
  rendertest::OpenWatch watch(schema);
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  EXPECT_TRUE(watch.Opened());
  EXPECT_EQ(ErrorList().Lines(), std::vector<std::string>{});
}

// Each declaration comes from the server with blank nodes removed, is validated, and is then
// transformed. Each expected entry is text that must appear in the matching error line, in order.
TEST_F(ValidationTest, TheRealChainValidatesAndRendersEveryDeclaration) {
  struct Case {
    std::string file;
    std::vector<std::string> error_lines;  // the positions of the sink's lines
  };
  const Case cases[] = {
      {"pcc3-6_case.xml", {}},
      // Its one fault, an empty NrLokalu, goes with the empty elements that the normalisation drops.
      {"pcc3-6_data1.xml", {}},
      // The schema also holds the date before 2024 and office 2020 against it, besides PESEL and P_20.
      {"pcc3-6_invalid_pesel.xml", {"linia: 7 ", "linia: 8 ", "linia: 12 ", "linia: 29 "}},
  };
  rendertest::ReportLog log;
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetRemoveBlancNode(true);
  component.SetOnEndTransform(log.Handler());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Stops any transform still running from the previous case before the next declaration is
    // loaded.
    component.Cancel();
    component.SetXML(server_.Declaration(c.file));
    const std::vector<std::string> lines = ErrorList().Lines();
    if (c.error_lines.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{});
    } else {
      // The three extra lines are "<p>", the bold header and "</p>".
      ASSERT_EQ(lines.size(), c.error_lines.size() + 3);
      EXPECT_EQ(lines[1], "<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>");
      for (size_t i = 0; i < c.error_lines.size(); ++i) {
        EXPECT_NE(lines[i + 2].find(c.error_lines[i]), std::string::npos) << lines[i + 2];
      }
    }
    if (c.file == "pcc3-6_invalid_pesel.xml") {
      const std::string ns = "{" + server_.Base() + rendertest::kPccNamespacePath.substr(1) + "}";
      EXPECT_EQ(lines[4], "<font color=\"red\">linia: 12   kolumna: 0</font>   Wartość: <font color=\"red\">548234754</font>"
                          "   Powód błędu: \\d{11}<br>Element &#39;" + ns + "PESEL&#39;: [facet &#39;pattern&#39;] The "
                          "value &#39;548234754&#39; is not accepted by the pattern &#39;\\d{11}&#39;.\n<br>");
      EXPECT_EQ(lines[5], "<font color=\"red\">linia: 29   kolumna: 0</font> <br>Element &#39;" + ns +
                          "PozycjeSzczegolowe&#39;: Missing child element(s). Expected is ( " + ns + "P_20 ).\n<br>");
    }
    const size_t before = log.reports.size();
    component.RunTransform();
    // The real stylesheet is given up to 30 seconds. Only a report added after this run counts.
    ASSERT_TRUE(dispatcher_.runUntil([&] { return log.reports.size() > before; }, std::chrono::seconds(30)));
    const rendertest::Report& r = log.reports.back();
    EXPECT_EQ(r.count, 0) << r.errors;
    // The report's sender is not the component itself.
    EXPECT_NE(r.sender, &component);
    EXPECT_NE(r.html.find("<html"), std::string::npos);
    if (c.file == "pcc3-6_case.xml") {
      EXPECT_NE(r.html.find(rendertest::kTaxOffice1472), std::string::npos);
    }
  }
  EXPECT_EQ(log.reports.size(), 3u);
  EXPECT_EQ(ErrorList().Lines(), std::vector<std::string>{});  // the report emptied the list
}

}  // namespace

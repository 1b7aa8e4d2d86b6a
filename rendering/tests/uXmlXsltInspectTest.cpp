/*
 * Checks how TXMLToHTML reads a declaration in SetXML. It takes the root's namespace address, the
 * form's system code and the schema version, and from them builds the schema and stylesheet file
 * names. Input it cannot use is emptied, and its reasons go into the shared ErrorList. The table
 * test puts a minimal stylesheet in the cache under the derived name for each usable case. It then
 * uses StartsTransform to confirm that RunTransform starts only for those cases. The other tests
 * cover a root without a namespace and how kept input is re-indented and, optionally, stripped of
 * blank nodes.
 */
#include <gtest/gtest.h>

#include "platform/testing/QueueDispatcher.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

// The expected first line of ErrorList for every rejected input in these tests.
const std::string kInputError = "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>";
// Renders a fixed page. It is written into the cache so that RunTransform finds a stylesheet for a
// usable case without downloading one.
const std::string kMinimalStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><html><body>ok</body></html></xsl:template></xsl:stylesheet>";

// The parts are joined with no separator, so ("<a>", "x", "</a>") gives "<?xml ...?><a>x</a>" on
// one line.
std::string Declaration(const std::string& root_open, const std::string& body, const std::string& root_close) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + root_open + body + root_close;
}

class InspectionTest : public ::testing::Test {
 protected:
  // Whether RunTransform starts a transform (true) or reports the unusable input at once.
  bool StartsTransform(TXMLToHTML& c) {
    bool reported = false;
    // Only a report whose sender is this component counts. The handler is removed again after the
    // call so that it cannot see reports meant for later handlers.
    c.SetOnEndTransform([&](const void* sender, const std::string&, const std::string&, int) {
      reported = sender == &c;
    });
    // reported is read as soon as RunTransform returns, so only a report raised before it returns
    // makes this false. The dispatcher is never pumped in these tests.
    c.RunTransform();
    c.SetOnEndTransform(nullptr);
    return !reported;
  }

  rendertest::RenderEnvironment env_;
  platform::testing::QueueDispatcher dispatcher_;
};

TEST_F(InspectionTest, RecognisesTheFormOrSaysWhyNot) {
  // url and kod are checked for every case. wersja, xsd and xsd1 are checked only when usable, and
  // lines only when not.
  struct Case {
    const char* name;
    std::string xml;
    bool usable;
    std::string url, kod, wersja, xsd, xsd1;
    std::vector<std::string> lines;  // exact, when not usable; see also first/last below
  };
  const std::string kod_vat = "<Naglowek><KodFormularza kodSystemowy=\"VAT-7 (14)\" wersjaSchemy=\"1-0E\">VAT-7</KodFormularza></Naglowek>";
  // Worked example: kodSystemowy "VAT-7 (14)" with wersjaSchemy "1-0E" gives "_v1-0E". The schema
  // name is "VAT-7(14)_v1-0E.xsd", with the space dropped, and xsd1 "VAT-7_v1-0E.xsd" comes from
  // the element text. A missing wersjaSchemy gives "_v0-0". A missing kodSystemowy is built from
  // the text plus WariantFormularza. The capitalised attribute is not recognised, and neither is a
  // second KodFormularza. For a prefixed root, the default namespace is taken as the address.
  const Case cases[] = {
      {"default namespace root",
       Declaration("<Deklaracja xmlns=\"http://h/wzor/1/\" xmlns:etd=\"http://h/etd/\">", kod_vat, "</Deklaracja>"), true,
       "http://h/wzor/1/", "VAT-7 (14)", "_v1-0E", "VAT-7(14)_v1-0E.xsd", "VAT-7_v1-0E.xsd", {}},
      {"prefixed root with a default namespace after it",
       Declaration("<p:Deklaracja xmlns:p=\"http://h/A/\" xmlns=\"http://h/B/\">",
                   "<Naglowek><KodFormularza kodSystemowy=\"K (1)\">K</KodFormularza></Naglowek>", "</p:Deklaracja>"),
       true, "http://h/B/", "K (1)", "_v0-0", "K(1)_v0-0.xsd", "K_v0-0.xsd", {}},
      {"system code from the form variant",
       Declaration("<Deklaracja xmlns=\"http://h/wzor/1/\">",
                   "<Naglowek><KodFormularza wersjaSchemy=\"v2\"><![CDATA[VAT-7]]></KodFormularza>"
                   "<WariantFormularza>14</WariantFormularza></Naglowek>",
                   "</Deklaracja>"),
       true, "http://h/wzor/1/", "VAT-7 (14)", "_v2", "VAT-7(14)_v2.xsd", "VAT-7_v2.xsd", {}},
      {"capital KodSystemowy and no variant",
       Declaration("<Deklaracja xmlns=\"http://h/wzor/1/\">",
                   "<Naglowek><KodFormularza KodSystemowy=\"VAT-7 (14)\">VAT-7</KodFormularza></Naglowek>", "</Deklaracja>"),
       false, "http://h/wzor/1/", "", "", "", "", {kInputError}},
      {"two form-code elements",
       Declaration("<Deklaracja xmlns=\"http://h/wzor/1/\">", kod_vat + kod_vat, "</Deklaracja>"), false,
       "http://h/wzor/1/", "", "", "", "", {kInputError}},
      {"root without namespace",
       Declaration("<Deklaracja>", kod_vat, "</Deklaracja>"), false, "", "", "", "", "",
       {kInputError, "W pliku xml nie odnaleziono lokalizacji URL schematów xls, xsd.<br>"}},
      {"not well-formed", "<Deklaracja xmlns=\"http://h/wzor/1/\"><Naglowek></Deklaracja>", false, "", "", "", "", "",
       {kInputError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXMLToHTML component(dispatcher_);
    // Strips the 4-character ".xsd" and appends ".xsl". For example, "VAT-7(14)_v1-0E.xsd" becomes
    // cache file "VAT-7(14)_v1-0E.xsl".
    if (c.usable) testsupport::WriteFile(env_.CacheDir() + c.xsd.substr(0, c.xsd.size() - 4) + ".xsl", kMinimalStylesheet);
    component.SetXML(c.xml);
    EXPECT_EQ(component.URLPath(), c.url);
    EXPECT_EQ(component.KodSystemowy(), c.kod);
    if (c.usable) {
      EXPECT_EQ(component.WersjaSchemy(), c.wersja);
      EXPECT_EQ(component.XsdFileName(), c.xsd);
      EXPECT_EQ(component.XsdFileName1(), c.xsd1);
      EXPECT_EQ(ErrorList().Lines(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(ErrorList().Lines(), c.lines);
      // A rejected input is not kept.
      EXPECT_EQ(component.XML(), "");
    }
    // A usable input starts a transform, while a rejected one is reported at once from
    // RunTransform.
    EXPECT_EQ(StartsTransform(component), c.usable);
  }
}

// The three lines arrive in order: the input error, then the XPath library's message, then the
// missing form-code line.
TEST_F(InspectionTest, PotwierdzenieWithoutNamespaceFailsAtTheFormCodeAfterTheXPathMessages) {
  TXMLToHTML component(dispatcher_);
  component.SetXML(Declaration("<potwierdzenie>", "<KodFormularza kodSystemowy=\"X (1)\">X</KodFormularza>", "</potwierdzenie>"));
  // The root's name serves as the prefix of the form-code expression, which is not registered.
  EXPECT_EQ(ErrorList().Lines(), (std::vector<std::string>{kInputError, "Undefined namespace prefix<br>",
                                                           "W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>"}));
}

TEST_F(InspectionTest, NormalisesTheInput) {
  const std::string xml = Declaration(
      "<Deklaracja xmlns=\"http://h/wzor/1/\">",
      "<Naglowek><KodFormularza kodSystemowy=\"K (1)\" wersjaSchemy=\"1-0E\">K</KodFormularza>"
      "<Pusty atrybut=\"1\"/><Biale>  </Biale></Naglowek>",
      "</Deklaracja>");
  testsupport::WriteFile(env_.CacheDir() + "K(1)_v1-0E.xsl", kMinimalStylesheet);
  TXMLToHTML component(dispatcher_);

  // With blank-node removal on, the kept text starts with the XML declaration and a newline. The
  // element with an attribute and no content ("Pusty") is dropped, but whitespace-only text inside
  // "Biale" is kept. Children are indented by two spaces.
  component.SetRemoveBlancNode(true);
  component.SetXML(xml);
  // rfind with position 0 is a prefix test, so 0u means the text starts with the declaration.
  EXPECT_EQ(component.XML().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << component.XML();
  EXPECT_EQ(component.XML().find("Pusty"), std::string::npos);
  EXPECT_NE(component.XML().find("<Biale>  </Biale>"), std::string::npos);
  EXPECT_NE(component.XML().find("\n  <Naglowek>"), std::string::npos);

  // With removal off, the same input keeps the empty element, and neither run leaves an error.
  component.SetRemoveBlancNode(false);
  component.SetXML(xml);
  EXPECT_NE(component.XML().find("<Pusty atrybut=\"1\"/>"), std::string::npos);
  EXPECT_EQ(component.ErrCount(), 0);
}

}  // namespace

/*
 * GoogleTest checks for the authorization steps: amount rewriting, insertion of the personal and
 * VAT authorization blocks into a declaration, start-tag search, and the PodpisDaneAutoryzujace
 * wrapper in plain and ZIP form, with namespace hosts taken from settings. Tests on the Steps
 * fixture point the settings hive at a file in a temporary directory, so host settings written by
 * one test do not reach another. ZIP and Base64 output is checked with Python's zipfile and the
 * system base64 tool run as child processes, so both must be on the path.
 */
#include <gtest/gtest.h>

#include "EDeklaracje/UAmountText.h"
#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "EDeklaracje/UElementText.h"
#include "EDeklaracje/UZipForm.h"
#include "lib/UModuleSettings.h"
#include "tests/support/TestSupport.h"

using testsupport::EnvVar;
using testsupport::TempDir;

namespace {

// Builds the list of "name=value" lines that the insertion and wrapper calls take their fields
// from.
vesklib::TStringList Fields(std::initializer_list<std::string> lines) {
  vesklib::TStringList l;
  for (const auto& s : lines) l.Add(s);
  return l;
}

// The namespace hosts are module settings; a fresh hive gives the public defaults.
class Steps : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, so the variable is set from an existing directory and is restored before
  // that directory is removed on teardown.
  EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
};

constexpr const char* kNs = "http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/";
constexpr const char* kXmlDeclarationText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(Amounts, NumberForm) {
  struct Case {
    const char* in;
    int decimals;
    const char* out;
  } cases[] = {
      {"123", 2, "123.00"},   {"12.345", 2, "12.35"}, {"1.005", 2, "1.00"},  {"2.675", 2, "2.67"},
      {"0.125", 2, "0.13"},   {"2.5", 0, "3"},        {"-2.5", 0, "-3"},     {"12.5", 0, "13"},
      {"123.5", 0, "124"},    {"99.49", 0, "99"},     {"  5", 2, "5.00"},    {"+.5", 2, "0.50"},
      {"5.", 2, "5.00"},      {"1e3", 2, "1000.00"},  {"-1.5E-1", 2, "-0.15"}, {"-0.001", 2, "0.00"},
      {"9.995", 2, "9.99"},   {"9.9951", 2, "10.00"}, {"12,50", 2, "12,50"}, {"5 ", 2, "5 "},
      {"", 2, ""},            {".", 2, "."},          {"1e", 2, "1e"},       {"1e400", 2, "1e400"},
      {"abc", 0, "abc"},      {"0x10", 0, "0x10"},    {"nan", 2, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteAmount(c.in, c.decimals), c.out) << c.in;
}

// The block goes in front of the root's end tag, with amounts in two decimals. A non-empty PESEL
// leaves NIP out, while an empty one falls back to NIP. A missing Kwota becomes 0.00, and an
// amount that is not a number is kept as written.
TEST_F(Steps, PersonalBlockExactBytes) {
  struct Case {
    vesklib::TStringList fields;
    std::string block;
  } cases[] = {
      {Fields({"podp:PESEL=70010100000", "podp:NIP=1111111111", "podp:ImiePierwsze=JAN", "podp:Nazwisko=TESTOWY",
               "podp:DataUrodzenia=1970-01-01", "podp:Kwota=123"}),
       std::string("<podp:DaneAutoryzujace xmlns:podp=\"") + kNs +
           "\"><podp:PESEL>70010100000</podp:PESEL><podp:ImiePierwsze>JAN</podp:ImiePierwsze>"
           "<podp:Nazwisko>TESTOWY</podp:Nazwisko><podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>"
           "<podp:Kwota>123.00</podp:Kwota></podp:DaneAutoryzujace>"},
      {Fields({"podp:PESEL=", "podp:NIP=1111111111", "podp:Kwota=12,50"}),
       std::string("<podp:DaneAutoryzujace xmlns:podp=\"") + kNs +
           "\"><podp:NIP>1111111111</podp:NIP><podp:Kwota>12,50</podp:Kwota></podp:DaneAutoryzujace>"},
      {Fields({"podp:NIP=1111111111"}),
       std::string("<podp:DaneAutoryzujace xmlns:podp=\"") + kNs +
           "\"><podp:NIP>1111111111</podp:NIP><podp:Kwota>0.00</podp:Kwota></podp:DaneAutoryzujace>"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(InsertDaneAutoryzujace("<Deklaracja>x</Deklaracja>", out, c.fields, nullptr,
                                       TSignatureType::stPIT_EDEK));
    EXPECT_EQ(out, "<Deklaracja>x" + c.block + "</Deklaracja>");
  }
}

TEST_F(Steps, PersonalBlockInsertionPoint) {
  const auto f = Fields({"podp:NIP=1"});
  struct Case {
    std::string xml;
    bool ok;
    std::string before;  // the text just after the block, when inserted
  } cases[] = {
      {"<Deklaracja xmlns=\"u\"><a/></Deklaracja>", true, "</Deklaracja>"},
      {"<ns1:Deklaracja xmlns:ns1=\"u\"><a/></ns1:Deklaracja>", true, "</ns1:Deklaracja>"},
      {"<deklaracja><a/></deklaracja>", true, "</deklaracja>"},
      {"<Deklaracja><a/></Deklaracja><x></Deklaracja>", true, "</Deklaracja><x></Deklaracja>"},
      {"<Zeznanie><a/></Zeznanie>", false, ""},
      {"<Deklaracja><a/>", false, ""},
  };
  // The root name may carry a prefix or be lower case. The first matching end tag after the start
  // is used even with more text behind it, and a different root or a missing end tag is refused.
  for (const auto& c : cases) {
    // Starts non-empty to show that a refused insertion clears the output.
    std::string out = "stale";
    EXPECT_EQ(InsertDaneAutoryzujace(c.xml, out, f, nullptr, TSignatureType::stPIT_EDEK), c.ok) << c.xml;
    if (c.ok) {
      // 24 is the length of "</podp:DaneAutoryzujace>".
      const size_t block_end = out.find("</podp:DaneAutoryzujace>") + 24;
      EXPECT_EQ(out.substr(block_end), c.before) << c.xml;
      // Removing the block gives back the input byte for byte, so insertion adds nothing but the
      // block.
      EXPECT_EQ(RemoveElement("podp:DaneAutoryzujace", out), c.xml);
    } else {
      EXPECT_EQ(out, "") << c.xml;
    }
  }
}

// The layout of the Ministry's own PIT-37: CR LF line ends, tabs, and a line break between the
// name of the authorization block and its namespace attribute.
const std::string kPit37Block =
    "<podp:DaneAutoryzujace\r\n\t\txmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">\r\n"
    "\t\t<podp:NIP>1111111111</podp:NIP>\r\n\t\t<podp:ImiePierwsze>JAN</podp:ImiePierwsze>\r\n"
    "\t\t<podp:Nazwisko>TESTOWY</podp:Nazwisko>\r\n\t\t<podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>\r\n"
    "\t\t<podp:Kwota>0.00</podp:Kwota>\r\n\t</podp:DaneAutoryzujace>";

TEST(StartTags, AnyXmlWhiteSpaceOrTheTagsEndFollowsTheName) {
  struct Case {
    std::string after_name;  // what follows the name in both start tags
    std::string block;       // the authorization block of the declaration
    std::string inner;       // its inner text
  } cases[] = {
      {" ", "<podp:DaneAutoryzujace xmlns:podp=\"u\"><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>",
       "<podp:NIP>1</podp:NIP>"},
      {"\t", "<podp:DaneAutoryzujace\txmlns:podp=\"u\"><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>",
       "<podp:NIP>1</podp:NIP>"},
      {"\r", "<podp:DaneAutoryzujace\rxmlns:podp=\"u\"><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>",
       "<podp:NIP>1</podp:NIP>"},
      {"\n", "<podp:DaneAutoryzujace\nxmlns:podp=\"u\"><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>",
       "<podp:NIP>1</podp:NIP>"},
      {"\r\n", "<podp:DaneAutoryzujace\r\nxmlns:podp=\"u>\"><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>",
       "<podp:NIP>1</podp:NIP>"},  // a ">" inside the attribute value does not end the tag
      {">", "<podp:DaneAutoryzujace><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace>", "<podp:NIP>1</podp:NIP>"},
      {"/>", "<podp:DaneAutoryzujace/>", ""},
      {"\r\n\t", kPit37Block,
       "\r\n\t\t<podp:NIP>1111111111</podp:NIP>\r\n\t\t<podp:ImiePierwsze>JAN</podp:ImiePierwsze>\r\n"
       "\t\t<podp:Nazwisko>TESTOWY</podp:Nazwisko>\r\n\t\t<podp:DataUrodzenia>1970-01-01</podp:DataUrodzenia>\r\n"
       "\t\t<podp:Kwota>0.00</podp:Kwota>\r\n\t"},
  };
  const auto fields = Fields({"podp:NIP=1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.after_name));
    // The root carries the same layout after its name ("/>" would leave it empty, so ">" there).
    const bool ends_tag = c.after_name == ">" || c.after_name == "/>";
    const std::string head = "<ns1:Deklaracja" + (ends_tag ? std::string(">") : c.after_name + "xmlns:ns1=\"u\">");
    const std::string xml = head + "\r\n\t<Pole>x</Pole>\r\n\t" + c.block + "\r\n</ns1:Deklaracja>";
    // Removal takes out only the element and keeps the line breaks and tabs around it.
    const std::string without = head + "\r\n\t<Pole>x</Pole>\r\n\t\r\n</ns1:Deklaracja>";

    EXPECT_EQ(FindStartTag(xml, "podp:DaneAutoryzujace"), xml.find("<podp:DaneAutoryzujace"));
    EXPECT_EQ(ElementText("podp:DaneAutoryzujace", xml), c.inner);
    EXPECT_EQ(RemoveElement("podp:DaneAutoryzujace", xml), without);
    // The root's end tag is found from its start tag, so the personal block goes in front of it.
    std::string out;
    ASSERT_TRUE(InsertDaneAutoryzujace(without, out, fields, nullptr, TSignatureType::stPIT_EDEK));
    // 41 is the block's end tag (24 bytes) and the root's end tag (17 bytes) together.
    EXPECT_EQ(out.substr(out.size() - 41), "</podp:DaneAutoryzujace></ns1:Deklaracja>");
  }
}

// A match needs the name followed by white space, ">" or "/>", so the "VAP" and "-x" names are
// passed over. The name is compared without regard to case, and the start tag and its end tag need
// not agree in case.
TEST(StartTags, ANameIsNotFoundInsideALongerOne) {
  const std::string xml = "<podp:DaneAutoryzujaceVAP a=\"1\"><x/></podp:DaneAutoryzujaceVAP><podp:DaneAutoryzujace-x>"
                          "</podp:DaneAutoryzujace-x><PODP:DANEAUTORYZUJACE\n><y/></podp:DaneAutoryzujace>";
  EXPECT_EQ(FindStartTag(xml, "podp:DaneAutoryzujace"), xml.find("<PODP:"));
  EXPECT_EQ(ElementText("podp:DaneAutoryzujace", xml), "<y/>");
  // A start tag cut off by the end of the text, even after a "/", is not found.
  EXPECT_EQ(FindStartTag("<podp:DaneAutoryzujace", "podp:DaneAutoryzujace"), std::string::npos);
  EXPECT_EQ(FindStartTag("<podp:DaneAutoryzujace/", "podp:DaneAutoryzujace"), std::string::npos);
  EXPECT_EQ(ElementText("a", "<a x=\"1\""), "");                // a start tag that never ends
  // An end tag that appears only before the start tag leaves the text unchanged.
  EXPECT_EQ(RemoveElement("a", "</a><a>1"), "</a><a>1");           // no end tag after the start
}

// VAT amounts are rounded to whole units, so 123.5 becomes 124 and 99.49 becomes 99.
TEST_F(Steps, VatBlock) {
  std::string out;
  ASSERT_TRUE(InsertDaneAutoryzujaceVAP(
      "<Deklaracja><a/></Deklaracja>", out,
      Fields({"podpis:NumerIdentyfikacyjny=1111111111", "podpis:PodstawaObliczeniaPodatku=123.5",
              "podpis:KwotaPodatku=99.49"}),
      nullptr, TSignatureType::stMPO_EDEK));
  EXPECT_EQ(out, std::string("<Deklaracja><a/><podpis:DaneAutoryzujaceVAP xmlns:podpis=\"") + kNs +
                     "\"><podpis:NumerIdentyfikacyjny>1111111111</podpis:NumerIdentyfikacyjny>"
                     "<podpis:PodstawaObliczeniaPodatku>124</podpis:PodstawaObliczeniaPodatku>"
                     "<podpis:KwotaPodatku>99</podpis:KwotaPodatku></podpis:DaneAutoryzujaceVAP></Deklaracja>");
  ASSERT_TRUE(InsertDaneAutoryzujaceVAP("<Deklaracja></Deklaracja>", out,
                                        Fields({"podpis:NumerIdentyfikacyjny=1", "podpis:KwotaPodatku=x"}), nullptr,
                                        TSignatureType::stMPO_UBD));
  // A base that is not given is left out, and a tax amount that is not a number is carried as
  // written.
  EXPECT_EQ(out.find("PodstawaObliczeniaPodatku"), std::string::npos);
  EXPECT_NE(out.find("<podpis:KwotaPodatku>x</podpis:KwotaPodatku>"), std::string::npos);
  // With no fields and a prefixed root, the insertion reports failure.
  EXPECT_FALSE(InsertDaneAutoryzujaceVAP("<ns1:Deklaracja></ns1:Deklaracja>", out, Fields({}), nullptr,
                                         TSignatureType::stMPO_EDEK));
}

// PESEL wins over NIP here too, and Kwota defaults to 0.00. The digest is named MD5 and written as
// 32 upper-case hex digits, and the wrapper uses a default namespace, so its children carry no
// prefix.
TEST_F(Steps, WrapperExactBytes) {
  std::string out;
  ASSERT_TRUE(WrapPodpisDaneAutoryzujace("abc", out,
                                         Fields({"podp:PESEL=70010100000", "podp:NIP=1111111111",
                                                 "podp:ImiePierwsze=JAN", "podp:Nazwisko=TESTOWY",
                                                 "podp:DataUrodzenia=1970-01-01"}),
                                         nullptr, TSignatureType::stPIT_UBD));
  EXPECT_EQ(out, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PodpisDaneAutoryzujace xmlns=\"") + kNs +
                     "\" xmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2011/06/21/eD/DefinicjeTypy/\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><PESEL>70010100000</PESEL>"
                     "<ImiePierwsze>JAN</ImiePierwsze><Nazwisko>TESTOWY</Nazwisko>"
                     "<DataUrodzenia>1970-01-01</DataUrodzenia><Kwota>0.00</Kwota><FunkcjaSkrotu>MD5</FunkcjaSkrotu>"
                     "<SkrotDokumentu>6FDD55DF08E7D0CBF87C9B5B0B19AD34</SkrotDokumentu>"
                     "<Dokument>PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz5hYmM=</Dokument>"
                     "</PodpisDaneAutoryzujace>");
}

TEST_F(Steps, WrapperCarriesADeclaredDocumentOnce) {
  std::string out;
  ASSERT_TRUE(WrapPodpisDaneAutoryzujace("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", out, Fields({}), nullptr,
                                         TSignatureType::stPIT_UBD));
  // Base64 of the declaration as it stands, without a second XML declaration in front.
  EXPECT_NE(out.find("<Dokument>PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz48YS8+</Dokument>"),
            std::string::npos);
}

// Both cases point the download mirror at a local address. The namespace URIs must come from the
// namespace host settings, or from their defaults when those are absent, and never from the
// mirror.
TEST_F(Steps, NamespaceHostsAreSettingsAndNeverFollowTheDownloadMirror) {
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n"
      "\"SchemaRepositoryHost\"=\"127.0.0.1:8081\"\r\n";
  const std::string etd = "/xml/schematy/dziedzinowe/mf/2011/06/21/eD/DefinicjeTypy/";
  struct Case {
    std::string settings;
    std::string podpis_ns;
    std::string etd_ns;
  } cases[] = {
      {"", kNs, "http://crd.gov.pl" + etd},
      {"\"PodpisNamespaceHost\"=\"podpis.test\"\r\n\"SchemaNamespaceHost\"=\"schemas.test\"\r\n",
       "http://podpis.test/Repozytorium/Definicje/Podpis/", "http://schemas.test" + etd},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / "HKCU.reg", head + c.settings);
    std::string out;
    ASSERT_TRUE(WrapPodpisDaneAutoryzujace("a", out, Fields({}), nullptr, TSignatureType::stPIT_UBD));
    // Everything before Kwota is the XML declaration and the wrapper's start tag with its three
    // namespace declarations.
    EXPECT_EQ(out.substr(0, out.find("<Kwota>")),
              std::string(kXmlDeclarationText) + "<PodpisDaneAutoryzujace xmlns=\"" + c.podpis_ns + "\" xmlns:etd=\"" +
                  c.etd_ns + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">");
    ASSERT_TRUE(InsertDaneAutoryzujace("<Deklaracja></Deklaracja>", out, Fields({}), nullptr,
                                       TSignatureType::stPIT_EDEK));
    EXPECT_NE(out.find("<podp:DaneAutoryzujace xmlns:podp=\"" + c.podpis_ns + "\">"), std::string::npos);
    EXPECT_EQ(out.find("127.0.0.1"), std::string::npos);
  }
  // Downloads alone go to the mirror.
  EXPECT_EQ(module_settings::MapRepositoryUrl("https://crd.gov.pl/wzor/x.xsl"), "http://127.0.0.1:8081/wzor/x.xsl");
}

// Reads an archive with Python's zipfile, an independent reader: entry names, methods and the
// first entry's bytes in hex.
std::string ReadZipIndependently(const std::string& path) {
  // testzip returns None only when every entry's CRC checks out, so a bad CRC fails the assert and
  // gives a non-zero exit code; compress_type 8 is deflate.
  const auto r = testsupport::RunProcess(
      {"python3", "-c",
       "import sys,zipfile\n"
       "z=zipfile.ZipFile(sys.argv[1])\n"
       "assert z.testzip() is None\n"
       "print(';'.join('%s:%d' % (i.filename, i.compress_type) for i in z.infolist()))\n"
       "print(z.read(z.infolist()[0]).hex())\n",
       path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Lower-case hex, matching Python's bytes.hex() output, unlike the upper case of Md5Hex.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
  return out;
}

std::string Unbase64(const std::string& b64) {
  // Decodes through the system base64 tool, which is independent of the wrapper's own encoder.
  const auto r = testsupport::RunProcess({"base64", "-d"}, b64);
  return r.out;
}

TEST_F(Steps, ZipFormReadsBackWithAnIndependentReader) {
  TempDir zips;
  // The Polish letters and 5000 repeated bytes make the entry both non-ASCII and compressible.
  const std::string text = "<?xml version=\"1.0\"?><Deklaracja>zażółć " + std::string(5000, 'x') + "</Deklaracja>";
  const std::string zip = ZipData(text);
  EXPECT_EQ(ZipData(text), zip);  // the same input gives the same archive
  testsupport::WriteFile(zips / "a.zip", zip);
  EXPECT_EQ(ReadZipIndependently(zips / "a.zip"), "XMLZ.XML:8\n" + Hex(text) + "\n");
  std::string digest;
  EXPECT_EQ(ZipAndDigest(text, false, digest), zip);
  EXPECT_EQ(digest, Md5Hex(zip));
  // Even empty text gives a readable archive with its single entry.
  testsupport::WriteFile(zips / "empty.zip", ZipData(""));
  EXPECT_EQ(ReadZipIndependently(zips / "empty.zip"), "XMLZ.XML:8\n\n");
}

TEST_F(Steps, ZipWrapperCarriesTheArchiveAndItsDigest) {
  std::string out;
  ASSERT_TRUE(WrapPodpisDaneAutoryzujaceZip("<Deklaracja/>", out, Fields({"podp:NIP=1"}), nullptr,
                                            TSignatureType::stPITZ_UBD));
  // The document holds the archive in Base64, and its digest must match the decoded archive bytes,
  // not the Base64 text.
  const std::string archive = Unbase64(ElementText("Dokument", out));
  EXPECT_EQ(ElementText("SkrotDokumentu", out), Md5Hex(archive));
  TempDir zips;
  testsupport::WriteFile(zips / "w.zip", archive);
  // The archived text has the UTF-8 XML declaration placed in front of the declaration.
  EXPECT_EQ(ReadZipIndependently(zips / "w.zip"),
            "XMLZ.XML:8\n" + Hex("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Deklaracja/>") + "\n");
  // Inside the wrapper, NIP appears without the podp: prefix of the field it came from.
  EXPECT_EQ(ElementText("NIP", out), "1");
}

}  // namespace

/*
 * Tests the text helpers of the XML/XSLT engine: stylesheet and schema names built from a form's
 * system code and version, URL slash and file-name helpers, a restricted printf-style formatter,
 * and the shared error list fed by the library's generic and structured error sinks. The engine
 * tests hold a render environment, a queue dispatcher and a TXMLToHTML built on it, so the list
 * exists while they run. The list is shared between components and keeps its lines between calls,
 * which is why most tests call ClearErrors first. The last test checks that the list is gone once
 * every component is destroyed, and comes back empty with the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <stdexcept>
#include <thread>

#include "platform/testing/QueueDispatcher.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltText.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

// Traced case: code "VAT-7 (14)" with version "1-0E" loses its blank to give
// "VAT-7(14)_v1-0E.xsl", while the form code alone gives "VAT-7_v1-0E.xsd". An empty version
// becomes "0-0", and "v2" is not given a second "v".
TEST(StylesheetFileNames, FollowTheFormCodeSystemCodeAndVersion) {
  struct Case {
    std::string form, kod, wersja;
    std::string xsl, xsd, xsd1, wersja_after;
  };
  const Case cases[] = {
      {"VAT-7", "VAT-7 (14)", "1-0E", "VAT-7(14)_v1-0E.xsl", "VAT-7(14)_v1-0E.xsd", "VAT-7_v1-0E.xsd", "_v1-0E"},
      {"VAT-7", "VAT-7 (14)", "", "VAT-7(14)_v0-0.xsl", "VAT-7(14)_v0-0.xsd", "VAT-7_v0-0.xsd", "_v0-0"},
      // The last "." starts the extension, so "1.0" loses its ".0".
      {"VAT-7", "VAT-7 (14)", "1.0", "VAT-7(14)_v1.xsl", "VAT-7(14)_v1.xsd", "VAT-7_v1.xsd", "_v1.0"},
      {"VAT-7", "VAT-7 (14)", "v2", "VAT-7(14)_v2.xsl", "VAT-7(14)_v2.xsd", "VAT-7_v2.xsd", "_v2"},
      // Blanks go, "/" and "\" become "-", control characters at the ends are trimmed.
      {"PIT/11", "\tPIT/11 (25) ", "1-0E", "PIT-11(25)_v1-0E.xsl", "PIT-11(25)_v1-0E.xsd", "PIT-11_v1-0E.xsd", "_v1-0E"},
      {"A\\B", "A\\B (1)", "1-0E", "A-B(1)_v1-0E.xsl", "A-B(1)_v1-0E.xsd", "A-B_v1-0E.xsd", "_v1-0E"},
      // Without a form code the second schema name is the first.
      {"", "JPK (1)", "1-0", "JPK(1)_v1-0.xsl", "JPK(1)_v1-0.xsd", "JPK(1)_v1-0.xsd", "_v1-0"},
  };
  for (const Case& c : cases) {
    // Copies are passed because the function rewrites kod and wersja in place; wersja is then
    // checked as the suffix it was turned into.
    std::string kod = c.kod, wersja = c.wersja, xsl, xsd, xsd1;
    BuildStylesheetFileNames(c.form, kod, wersja, xsl, xsd, xsd1);
    EXPECT_EQ(xsl, c.xsl) << c.kod << " " << c.wersja;
    EXPECT_EQ(xsd, c.xsd) << c.kod << " " << c.wersja;
    EXPECT_EQ(xsd1, c.xsd1) << c.kod << " " << c.wersja;
    EXPECT_EQ(wersja, c.wersja_after) << c.kod << " " << c.wersja;
  }
}

TEST(UrlHelpers, CollapseUrlSlashesAndUrlFileName) {
  const std::pair<std::string, std::string> collapse[] = {
      {"http://crd.gov.pl//wzor///2013/04/09/1113/", "http://crd.gov.pl/wzor//2013/04/09/1113/"},
      {"http://crd.gov.pl/wzor/", "http://crd.gov.pl/wzor/"},
      {"http:////a", "http:///a"},
      {"https://crd.gov.pl//wzor/", "https://crd.gov.pl//wzor/"},
      {"HTTP://crd.gov.pl//wzor/", "HTTP://crd.gov.pl//wzor/"},
      {"", ""},
  };
  for (const auto& [in, out] : collapse) EXPECT_EQ(CollapseUrlSlashes(in), out) << in;

  // The name is everything after the last "/", query included; a trailing slash gives "", and a
  // string without "/" is returned whole.
  const std::pair<std::string, std::string> names[] = {
      {"http://crd.gov.pl/a/b/StrukturyDanych_v12-0E.xsd", "StrukturyDanych_v12-0E.xsd"},
      {"http://crd.gov.pl/a/", ""},
      {"plik.xsl", "plik.xsl"},
      {"http://h/x.xsl?v=1", "x.xsl?v=1"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(UrlFileName(in), out) << in;

  // "-" and "." become "_" while the parentheses stay.
  EXPECT_EQ(ResourceNameOf("VAT-7(14)_v1-0E.xsl"), "VAT_7(14)_v1_0E_xsl");
}

// Turns the variadic arguments into the va_list that FormatCMessage takes, and passes its count
// through.
int Format(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatCMessage(buffer, format, args);
  va_end(args);
  return n;
}

// %x always gives eight upper-case hex digits, so -1 prints as FFFFFFFF. A line feed inside a %s
// argument becomes CR LF and counts as two, and a null string prints nothing, so "a\r\nb||%"
// counts 7.
TEST(FormatCMessageTest, ConversionsAndLineFeeds) {
  char buf[256];
  const auto run = [&](int n) { return std::pair<std::string, int>(buf, n); };
  EXPECT_EQ(run(Format(buf, "%x", 255)), std::make_pair(std::string("000000FF"), 8));
  EXPECT_EQ(run(Format(buf, "%x", -1)), std::make_pair(std::string("FFFFFFFF"), 8));
  EXPECT_EQ(run(Format(buf, "%d|%i|%u", -5, 7, 4000000000u)), std::make_pair(std::string("-5|7|4000000000"), 15));
  EXPECT_EQ(run(Format(buf, "%s|%s|%%", "a\nb", static_cast<const char*>(nullptr))),
            std::make_pair(std::string("a\r\nb||%"), 7));
  EXPECT_EQ(run(Format(buf, "%g %g", 0.5, 1e21)), std::make_pair(std::string("0.5 1e+21"), 9));
  // Counting without a buffer gives the same number, a line feed counting two.
  EXPECT_EQ(Format(nullptr, "x\n%s\n", "y\n"), 8);

  // Only bare conversions are accepted: a width, a length modifier, %c and a lone trailing "%" all
  // throw runtime_error.
  for (const char* bad : {"%5d", "%ld", "%c", "100%"}) {
    try {
      Format(buf, bad, 1);
      ADD_FAILURE() << bad << " was formatted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported Format Specifier") << bad;
    }
  }
}

class EngineTest : public ::testing::Test {
 protected:
  rendertest::RenderEnvironment env_;
  platform::testing::QueueDispatcher dispatcher_;
  // Members are initialised in declaration order, and component_ uses dispatcher_, so it has to
  // stay declared after it.
  TXMLToHTML component_{dispatcher_};
};

TEST_F(EngineTest, GenericErrorSinkAddsOneLinePerMessageAndKeepsFormatFailures) {
  ClearErrors();
  GenericErrorSink(nullptr, "element %s: line %d\n\r\n", "P_20", 12);
  GenericErrorSink(nullptr, "two\nlines\n");
  EXPECT_EQ(ErrorList().Lines(), (std::vector<std::string>{"element P_20: line 12<br>", "two\r\nlines<br>"}));
  EXPECT_EQ(component_.ErrCount(), 2);
  EXPECT_EQ(component_.ErrTx(), "element P_20: line 12<br>\r\ntwo\r\nlines<br>\r\n");

  // A message that cannot be formatted is not added; the failure waits for the operation that made
  // the library call.
  GenericErrorSink(nullptr, "%5d", 1);
  EXPECT_EQ(component_.ErrCount(), 2);
  EXPECT_THROW(
      {
        try {
          RaisePendingSinkFailure();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Unsupported Format Specifier");
          throw;
        }
      },
      std::runtime_error);
  // The first raise used up the stored failure, so there is nothing left to throw.
  EXPECT_NO_THROW(RaisePendingSinkFailure());
}

// A thread told to stop changes nothing in the list, through the sinks or directly, while other
// threads and the same thread before the stop or after its scope write as usual.
TEST_F(EngineTest, AThreadToldToStopWritesNothingIntoTheList) {
  ClearErrors();
  ErrorList().Add("the new run's line<br>");
  // The scope holds a pointer to the flag and reads it at each write. The add made before stop is
  // set still lands.
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    TErrorWritesStopScope quiet(&stop);
    ErrorList().Add("before the stop<br>");
    stop = true;
    ErrorList().Add("after the stop<br>");
    ErrorList().Insert("inserted<br>");
    ErrorList().AddUnique("unique<br>");
    GenericErrorSink(nullptr, "xsl:import : unable to load %s\n", "x.xsl");
    xmlError e{};
    e.message = const_cast<char*>("structured");
    StructuredErrorSink(nullptr, &e);
    ErrorList().WrapInParagraph();
    ErrorList().Clear();
  });
  worker.join();
  // Only the line written before the flag was set is kept; the stopped thread's Clear and
  // WrapInParagraph left the list as it was.
  EXPECT_EQ(ErrorList().Lines(), (std::vector<std::string>{"the new run's line<br>", "before the stop<br>"}));
  {
    // The flag is still true, so this thread is silenced inside its own scope as well; once the
    // scope ends it writes again, which makes three lines.
    TErrorWritesStopScope quiet(&stop);
    ErrorList().Add("stopped here too<br>");
  }
  ErrorList().Add("after the scope<br>");
  EXPECT_EQ(ErrorList().Count(), 3);
  // Leaves the shared list empty for the tests that follow.
  ClearErrors();
}

// Fills the fields that the structured sink reads, with int2 serving as the column.
xmlError Record(const char* file, int line, int column, const char* value, const char* reason, const char* detail,
                const char* message) {
  xmlError e{};
  e.file = const_cast<char*>(file);
  e.line = line;
  e.int2 = column;
  e.str1 = const_cast<char*>(value);
  e.str2 = const_cast<char*>(reason);
  e.str3 = const_cast<char*>(detail);
  e.message = const_cast<char*>(message);
  return e;
}

TEST_F(EngineTest, StructuredErrorSinkWritesAPositionHeaderOncePerPlace) {
  ClearErrors();
  const std::string pos_3_5 = "<font color=\"red\">linia: 3   kolumna: 5</font> ";
  struct Case {
    xmlError error;
    std::string line;  // empty: nothing is added
  };
  const Case cases[] = {
      {Record(nullptr, 3, 5, nullptr, nullptr, nullptr, "first\n"), pos_3_5 + "<br>first\n<br>"},
      // Same place: no header.
      {Record(nullptr, 3, 5, "12", "\\d{11}", nullptr, "second\n"),
       "Wartość: <font color=\"red\">12</font>   Powód błędu: \\d{11}<br>second\n<br>"},
      {Record(nullptr, 3, 5, "", "", "", ""), "Wartość: <font color=\"red\">\"\"</font>   Powód błędu: \"\"<br>  \"\"<br>"},
      {Record(nullptr, 3, 5, nullptr, nullptr, nullptr, nullptr), ""},
      // A new file is named once, before its first position.
      {Record("a.xsd", 3, 5, "v", nullptr, nullptr, "m"),
       "Plik: a.xsd<br>" + pos_3_5 + "  Wartość: <font color=\"red\">v</font><br>m<br>"},
      {Record("a.xsd", 4, 1, nullptr, nullptr, "d", nullptr),
       "<font color=\"red\">linia: 4   kolumna: 1</font> <br>  d<br>"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    xmlError e = c.error;
    StructuredErrorSink(nullptr, &e);
    // A case with an empty expected line must leave the list unchanged, so the whole list is
    // compared after every call.
    if (!c.line.empty()) expected.push_back(c.line);
    EXPECT_EQ(ErrorList().Lines(), expected);
  }
  // ClearErrors forgets the place: the same error gets its header again.
  ClearErrors();
  xmlError again = Record("a.xsd", 4, 1, nullptr, nullptr, nullptr, "m");
  StructuredErrorSink(nullptr, &again);
  EXPECT_EQ(ErrorList().Lines(),
            (std::vector<std::string>{"Plik: a.xsd<br><font color=\"red\">linia: 4   kolumna: 1</font> <br>m<br>"}));
}

TEST_F(EngineTest, ReindentXmlIndentsWellFormedTextOnly) {
  ClearErrors();
  // Empty or malformed input gives "". Well-formed input gets an XML declaration and two-space
  // indents.
  EXPECT_EQ(ReindentXml(""), "");
  EXPECT_EQ(ReindentXml("<a><b>x</b><c/></a>"), "<?xml version=\"1.0\"?>\n<a>\n  <b>x</b>\n  <c/>\n</a>\n");
  EXPECT_EQ(ReindentXml("<a><b></a>"), "");
  // The list belongs to the inspection, which may run meanwhile: the parser's messages stay out.
  EXPECT_EQ(component_.ErrCount(), 0) << component_.ErrTx();
}

// Engine state lasts while any component exists. A second component resets nothing, and after the
// last one is destroyed the list is gone and sink messages are dropped. The next component starts
// with an empty list and the temporary folder, but the read-only folder is kept.
TEST(Engine, RestartsWithAnEmptyListAndTheTemporaryFolder) {
  rendertest::RenderEnvironment env;
  platform::testing::QueueDispatcher dispatcher;
  testsupport::TempDir other;
  {
    TXMLToHTML first(dispatcher);
    EXPECT_EQ(first.BufferDir(), env.CacheDir());
    first.SetBufferDir(other / "cache");  // created, one level
    // The stored folder ends with "/".
    EXPECT_EQ(first.BufferDir(), other / "cache/");
    first.SetBufferDir(other / "missing/deeper");  // cannot be created: the temporary folder
    EXPECT_EQ(first.BufferDir(), env.CacheDir());
    first.SetBufferDir(other / "cache");
    first.SetReadOnlyDir(other / "nothing-here");
    // A folder that does not exist is not stored, so the read-only folder stays "".
    EXPECT_EQ(first.ReadOnlyDir(), "");
    first.SetReadOnlyDir(other.path().string());
    ErrorList().Add("x");
    {
      TXMLToHTML second(dispatcher);  // the engine is already running: nothing is reset
      EXPECT_EQ(second.ErrCount(), 1);
      EXPECT_EQ(second.BufferDir(), other / "cache/");
    }
  }
  EXPECT_FALSE(ErrorList().Exists());
  GenericErrorSink(nullptr, "dropped");  // no engine: the message goes nowhere
  TXMLToHTML again(dispatcher);
  EXPECT_EQ(again.ErrCount(), 0);
  EXPECT_EQ(again.BufferDir(), env.CacheDir());
  EXPECT_EQ(again.ReadOnlyDir(), other.path().string() + "/");  // survives the restart
}

}  // namespace

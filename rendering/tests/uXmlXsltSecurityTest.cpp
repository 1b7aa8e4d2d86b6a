// Hostile declarations and stylesheets read nothing outside the schema repository and the cache and
// send nothing anywhere else; every download ends within its bounds.
#include <gtest/gtest.h>
#include <libxml/parserInternals.h>

#include <filesystem>

#include "lib/TElHTTPSClient.h"
#include "rendering/RenderHttpClient.h"
#include "rendering/tests/ProbeFiles.h"
#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltText.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

using namespace std::chrono_literals;
using rendertest::FormServer;
using rendertest::kProbeSecret;

// The repository path of the test form, with its stylesheet and schema under it.
const std::string kFormPath = "/wzor/test/7/";
const std::string kFormStylesheet = kFormPath + "styl.xsl";
const std::string kFormSchema = kFormPath + "schemat.xsd";
// The cache name of the form's stylesheet. It is built from system code "TEST (7)" without the
// space, plus "_v" and version "1-0E".
const std::string kStylesheetFile = "TEST(7)_v1-0E.xsl";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A stylesheet of the tests: the form's "Opis" element in a paragraph, with extra inside the body.
std::string Stylesheet(const std::string& extra) {
  // The xi namespace is declared on the stylesheet so that extra can use xi:include without
  // declaring it.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n"
         "<xsl:output method=\"html\"/>\n"
         "<xsl:template match=\"/\"><html><body><p>FORMULARZ <xsl:value-of select=\"//*[local-name()='Opis']\"/></p>" +
         extra + "</body></html></xsl:template>\n</xsl:stylesheet>\n";
}

class HostileInputTest : public ::testing::Test {
 protected:
  // The repository serves the namespace page, and a schema whose Deklaracja accepts any content
  // with processContents "skip". Validation therefore passes whatever body a case puts inside
  // Opis.
  HostileInputTest() {
    server_.SetAnswer(kFormPath, {200, server_.NamespacePage(kFormPath)});
    server_.SetAnswer(kFormSchema,
                      {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + Namespace() +
                                "\" elementFormDefault=\"qualified\"><xsd:element name=\"Deklaracja\"><xsd:complexType>"
                                "<xsd:sequence><xsd:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                                "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>\n"});
    PublishStylesheet(Stylesheet(""));
  }

  // The namespace address is the repository base followed by kFormPath without its leading slash.
  std::string Namespace() const { return server_.Base() + kFormPath.substr(1); }
  void PublishStylesheet(const std::string& text) {
    server_.SetAnswer(kFormStylesheet, {200, text});
    // Removes the cached copy so the next render downloads the newly published text instead of
    // reusing the previous stylesheet.
    std::filesystem::remove(env_.CacheDir() + kStylesheetFile);
  }
  // A declaration of the test form: doctype after the XML declaration, body inside "Opis".
  std::string Declaration(const std::string& doctype, const std::string& body) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "\n<Deklaracja xmlns=\"" + Namespace() +
           "\">\n  <Naglowek><KodFormularza kodSystemowy=\"TEST (7)\" wersjaSchemy=\"1-0E\">TEST</KodFormularza>"
           "</Naglowek>\n  <Opis>opis formularza" + body + "</Opis>\n</Deklaracja>\n";
  }

  rendertest::RenderEnvironment env_;
  FormServer server_;             // the schema repository
  FormServer stranger_{false};    // any other host; it records what reaches it
  testsupport::TempDir outside_;  // local files outside the cache
  platform::testing::QueueDispatcher dispatcher_;
};

TEST_F(HostileInputTest, HostileDeclarationsLoadNothingInAnyParse) {
  // The probe file and the FIFO lie outside the cache, and Opened tells whether anything touched
  // them. The file's content is kProbeSecret, which must never appear in a page or error text.
  rendertest::ProbeFile probe(outside_ / "probe.xml");
  rendertest::ProbeFifo fifo(outside_ / "fifo");
  const std::string file_url = "file://" + probe.Path();
  const std::string xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  // Entity and external-DTD cases expect no error line from either component. XInclude cases
  // expect a refusal line only from the plain component.
  const struct {
    const char* name;
    std::string doctype;
    std::string body;
    // The line of the transform thread's XInclude when the input keeps it (without RemoveBlancNode).
    std::string refused;
  } cases[] = {
      {"external general entity over http",
       "<!DOCTYPE Deklaracja [<!ENTITY x SYSTEM \"" + stranger_.Base() + "e.xml\">]>", "&x;", ""},
      {"external general entity, a local file", "<!DOCTYPE Deklaracja [<!ENTITY x SYSTEM \"" + file_url + "\">]>",
       "&x;", ""},
      {"external general entity, a FIFO", "<!DOCTYPE Deklaracja [<!ENTITY x SYSTEM \"" + fifo.Path() + "\">]>", "&x;",
       ""},
      {"external parameter entities",
       "<!DOCTYPE Deklaracja [<!ENTITY % p SYSTEM \"" + stranger_.Base() + "p.dtd\"> %p; <!ENTITY % q SYSTEM \"" +
           file_url + "\"> %q;]>",
       "", ""},
      {"external DTD subset over http", "<!DOCTYPE Deklaracja SYSTEM \"" + stranger_.Base() + "d.dtd\">", "", ""},
      {"external DTD subset, a FIFO", "<!DOCTYPE Deklaracja SYSTEM \"" + fifo.Path() + "\">", "", ""},
      {"XInclude of a local text file", "", "<xi:include " + xi + " href=\"" + file_url + "\" parse=\"text\"/>",
       "ERefusedLoadError : Local file read for " + file_url + " refused<br>"},
      {"XInclude of a FIFO", "", "<xi:include " + xi + " href=\"" + fifo.Path() + "\" parse=\"text\"/>",
       "ERefusedLoadError : Local file read for " + fifo.Path() + " refused<br>"},
      {"XInclude of an http URL", "", "<xi:include " + xi + " href=\"" + stranger_.Base() + "x.xml\"/>",
       "ERefusedLoadError : Network file read for " + stranger_.Base() + "x.xml refused<br>"},
  };
  // As the wizard renders, and with the input kept as it came (re-indented only).
  TXMLToHTML wizard(dispatcher_);
  // Validation and blank-node removal are on for this component only, so each case runs through
  // both settings.
  wizard.SetValidateInData(true);
  wizard.SetRemoveBlancNode(true);
  TXMLToHTML plain(dispatcher_);
  rendertest::ReportLog log;
  // Both components report into one log, so reports.back() is the report of the render just
  // awaited.
  wizard.SetOnEndTransform(log.Handler());
  plain.SetOnEndTransform(log.Handler());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = Declaration(c.doctype, c.body);
    // The XML page.
    const std::string page = ReindentXml(xml);
    EXPECT_TRUE(Contains(page, "opis formularza")) << page;
    EXPECT_FALSE(Contains(page, kProbeSecret));
    for (TXMLToHTML* component : {&wizard, &plain}) {
      // An ASSERT rather than an EXPECT, so a render that never reports stops the test instead of
      // reading a stale report.
      ASSERT_TRUE(rendertest::RenderAndWait(*component, dispatcher_, log, xml));
      const rendertest::Report& r = log.reports.back();
      EXPECT_TRUE(Contains(r.html, "FORMULARZ opis formularza")) << r.html;
      EXPECT_FALSE(Contains(r.html + r.errors, kProbeSecret));
      // For the wizard, any XInclude case also expects zero lines, as the field comment above
      // explains. So do the entity cases for both components.
      if (component == &plain && !c.refused.empty()) {
        EXPECT_TRUE(Contains(r.errors, c.refused)) << r.errors;
      } else {
        EXPECT_EQ(r.count, 0) << r.errors;
      }
    }
  }
  // Checked once after all cases: no request reached the other host, and neither probe was opened
  // by any parse.
  EXPECT_EQ(stranger_.Requests(), std::vector<std::string>{});
  EXPECT_FALSE(probe.Opened());
  EXPECT_FALSE(fifo.Opened());
}

TEST_F(HostileInputTest, HostileStylesheetsReadNothingAndSendNothing) {
  rendertest::ProbeFile probe(outside_ / "probe.xml");
  rendertest::ProbeFifo fifo(outside_ / "fifo");
  const std::string file_url = "file://" + probe.Path();
  const std::string leak = stranger_.Base() + "leak/";
  // Each extra runs inside the otherwise harmless test stylesheet. refused is the text expected
  // after "ERefusedLoadError : ".
  const struct {
    const char* name;
    std::string extra;
    std::string refused;
  } cases[] = {
      {"document() of a local file", "<p><xsl:value-of select=\"document('" + file_url + "')\"/></p>",
       "Local file read for " + file_url + " refused"},
      {"document() of a FIFO", "<p><xsl:value-of select=\"document('" + fifo.Path() + "')\"/></p>",
       "Local file read for " + fifo.Path() + " refused"},
      {"document() of another host", "<p><xsl:value-of select=\"document('" + stranger_.Base() + "x.xml')\"/></p>",
       "Network file read for " + stranger_.Base() + "x.xml refused"},
      {"document() with a query built from data",
       "<p><xsl:value-of select=\"document(concat('" + leak + "x.xml?d=', //*[local-name()='KodFormularza']))\"/></p>",
       "Network file read for " + leak + "x.xml?d=TEST refused"},
      {"a local file sent to another host",
       "<p><xsl:value-of select=\"document(concat('" + leak + "', document('" + file_url + "'), '/x.xml'))\"/></p>",
       "Network file read for " + leak + "/x.xml refused"},
      {"XInclude of a local text file", "<p><xi:include href=\"" + file_url + "\" parse=\"text\"/></p>",
       "Local file read for " + file_url + " refused"},
  };
  TXMLToHTML component(dispatcher_);
  rendertest::ReportLog log;
  component.SetOnEndTransform(log.Handler());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing per case also drops the cached stylesheet, so every render downloads this case's
    // text.
    PublishStylesheet(Stylesheet(c.extra));
    ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, Declaration("", "")));
    const rendertest::Report& r = log.reports.back();
    // The page is still produced around the refused read, and the refusal adds at least one line,
    // so count must exceed 0.
    EXPECT_TRUE(Contains(r.html, "<p>FORMULARZ opis formularza</p>")) << r.html;
    EXPECT_GT(r.count, 0);
    EXPECT_TRUE(Contains(r.errors, "ERefusedLoadError : " + c.refused + "<br>")) << r.errors;
    EXPECT_FALSE(Contains(r.html + r.errors, kProbeSecret));
  }
  EXPECT_EQ(stranger_.Requests(), std::vector<std::string>{});
  EXPECT_FALSE(probe.Opened());
  EXPECT_FALSE(fifo.Opened());
}

// The loader's rule for what a form may read from the disk: the cache folder's own regular files.
TEST_F(HostileInputTest, FormsReadOnlyTheCacheFoldersOwnFiles) {
  TXMLToHTML component(dispatcher_);
  const std::string cache = env_.CacheDir();
  // Four candidates are set up: an own file, a file one folder deeper, a symlink to a file
  // outside, and a FIFO inside the cache.
  testsupport::WriteFile(cache + "own.xsd", "<own/>");
  testsupport::WriteFile(cache + "sub/deeper.xsd", "<deeper/>");
  std::filesystem::create_symlink(outside_ / "x.xml", cache + "link.xsd");
  testsupport::WriteFile(outside_ / "x.xml", "<x/>");
  rendertest::ProbeFifo fifo(cache + "fifo.xsd");
  const struct {
    std::string url;
    bool served;
  } cases[] = {
      {cache + "own.xsd", true},
      {"file://" + cache + "own.xsd", true},
      {"file://localhost" + cache + "o%77n.xsd", true},
      {cache + "sub/deeper.xsd", false},
      {cache + "sub/../own.xsd", false},
      {"file://" + cache + "%2E%2E/" + std::filesystem::path(cache).parent_path().filename().string() + "/own.xsd", false},
      {cache + "link.xsd", false},
      {cache + "fifo.xsd", false},
      {outside_ / "x.xml", false},
      {"own.xsd", false},
  };
  // The rule holds for the scope's lifetime. The parser context is handed to the loader as a parse
  // would.
  TEntityRuleScope form(TEntityRule::FormFiles);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ClearErrors();
    xmlParserInputPtr input = CachingEntityLoader(c.url.c_str(), nullptr, context);
    EXPECT_EQ(input != nullptr, c.served);
    // A served input is freed at once, since only the decision is checked.
    if (input != nullptr) xmlFreeInputStream(input);
    const std::vector<std::string> refused = {"ERefusedLoadError : Local file read for " + c.url + " refused<br>"};
    // A link or a FIFO in the folder is simply not there for a form.
    if (!c.served && c.url.find("link") == std::string::npos && c.url.find("fifo") == std::string::npos) {
      // Every other refusal leaves exactly one line naming the URL as given.
      EXPECT_EQ(ErrorList().Lines(), refused);
    }
  }
  xmlFreeParserCtxt(context);
  // The loader refused the FIFO without opening it.
  EXPECT_FALSE(fifo.Opened());

  // A declaration gets nothing at all, and parses outside the renderer keep the library's loader.
  {
    TEntityRuleScope nothing(TEntityRule::Nothing);
    // Under Nothing, even the cache's own file is refused, with no parser context at all.
    EXPECT_EQ(CachingEntityLoader((cache + "own.xsd").c_str(), nullptr, nullptr), nullptr);
  }
  // Under Library, a file outside the cache loads again.
  TEntityRuleScope library(TEntityRule::Library);
  xmlParserCtxtPtr other = xmlNewParserCtxt();
  xmlParserInputPtr input = CachingEntityLoader((outside_ / "x.xml").c_str(), nullptr, other);
  EXPECT_NE(input, nullptr);
  if (input != nullptr) xmlFreeInputStream(input);
  xmlFreeParserCtxt(other);
}

// Every download of the renderer is bounded in time and is given up within a second once the
// transform or inspection it serves is stopped or its component destroyed.
class BoundedWaitTest : public ::testing::Test {
 protected:
  // The path's answer becomes a trickle. TricklesEnded counts it once the client goes away.
  void Trickle(const std::string& path) { server_.SetAnswer(path, {200, "", 0ms, true}); }
  void Serve(const std::string& path) {
    // Restores a normal answer: the namespace page for its own path, otherwise the server's
    // rewritten copy of the stored repository file.
    server_.SetAnswer(path, {200, path == rendertest::kPccNamespacePath ? server_.NamespacePage(path)
                                                                        : server_.Rewritten("crd/crd.gov.pl" + path)});
  }
  bool Requested(const std::string& path) {
    // Waits until the server has seen at least one request for the path.
    return rendertest::WaitFor([&] { return server_.RequestsFor(path) > 0; });
  }
  // The trickling answer ended: the client went away.
  bool TrickleEnds(size_t before) {
    // Allows 5 seconds for the server to notice that the client left.
    return rendertest::WaitFor([&] { return server_.TricklesEnded() > before; }, 5s);
  }
  // A first preview again: nothing cached, nothing asked for yet.
  void EmptyCache() {
    // Removes every cached file and the request log, so the next run downloads everything again
    // and Requested sees only its own requests.
    for (const auto& name : env_.CacheFiles()) std::filesystem::remove(env_.CacheDir() + name);
    server_.ClearRequests();
  }
  std::string Pcc() const { return server_.Declaration("pcc3-6_case.xml"); }

  const std::string stylesheet_ = rendertest::kPccNamespacePath + "styl.xsl";
  const std::string schema_ = rendertest::kPccNamespacePath + "schemat.xsd";
  rendertest::RenderEnvironment env_;
  FormServer server_;
  platform::testing::QueueDispatcher dispatcher_;
};

TEST_F(BoundedWaitTest, AStoppedTransformGivesUpItsDownloadAtOnce) {
  // A stylesheet imported by the form's stylesheet. Its download goes through the entity loader
  // rather than the thread's own download.
  const std::string import = "/xml/schematy/dziedzinowe/mf/2022/09/13/eD/ORDZU/ORD-ZU(3)_v14-0E.xsl";
  enum Action { kCancel, kNewRun, kDestroy };
  const struct {
    const char* name;
    std::string path;  // the stylesheet (the thread's own download) or an import (the entity loader)
    Action action;
  } cases[] = {
      {"cancel during the stylesheet", stylesheet_, kCancel},
      {"a new run during the stylesheet", stylesheet_, kNewRun},
      {"destroying the component during the stylesheet", stylesheet_, kDestroy},
      {"cancel during an import", import, kCancel},
      {"a new run during an import", import, kNewRun},
      {"destroying the component during an import", import, kDestroy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyCache();
    Trickle(c.path);
    // A baseline, so TrickleEnds waits for a trickle ended by this case and not an earlier one.
    const size_t trickles = server_.TricklesEnded();
    auto component = std::make_unique<TXMLToHTML>(dispatcher_);
    rendertest::ReportLog log;
    component->SetOnEndTransform(log.Handler());
    component->SetXML(Pcc());
    // The inspection must succeed before the transform, because only the transform's downloads are
    // trickled here.
    ASSERT_EQ(component->ErrCount(), 0) << component->ErrTx();
    component->RunTransform();
    // The action is taken only once the download is under way.
    ASSERT_TRUE(Requested(c.path));
    const auto start = std::chrono::steady_clock::now();
    switch (c.action) {
      case kCancel:
        component->Cancel();
        break;
      case kNewRun:
        // The path is served normally before the new run, so that run can finish while the old
        // download must still end.
        Serve(c.path);
        component->RunTransform();
        break;
      case kDestroy:
        component.reset();
        break;
    }
    // The stopping call itself must return within 2 seconds, however long the trickle would last.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(TrickleEnds(trickles));
    if (c.action == kNewRun) {
      // Only the new run delivers a report, and its page must hold the expected office text.
      ASSERT_TRUE(dispatcher_.runUntil([&] { return !log.reports.empty(); }, 30s));
      EXPECT_TRUE(Contains(log.reports[0].html, rendertest::kTaxOffice1472)) << log.reports[0].errors;
    }
    component.reset();
    // Processing messages after destroying the component delivers nothing from a stopped run. A
    // cancelled or destroyed run leaves no report, and a new run leaves exactly one.
    dispatcher_.processMessages();
    EXPECT_EQ(log.reports.size(), c.action == kNewRun ? 1u : 0u);
    // Restored so that the next case starts with a working repository.
    Serve(c.path);
  }
}

TEST_F(BoundedWaitTest, AStoppedInspectionGivesUpItsDownloadAtOnce) {
  const std::string schema_import = "/xml/schematy/dziedzinowe/mf/2022/09/13/eD/DefinicjeTypy/StrukturyDanych_v12-0E.xsd";
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"the namespace page", rendertest::kPccNamespacePath},
      {"the schema", schema_},
      {"an import of the schema", schema_import},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyCache();
    Trickle(c.path);
    const size_t trickles = server_.TricklesEnded();
    TXMLToHTML component(dispatcher_);
    // With validation on, SetXML also downloads the schema and its import, so all three trickled
    // paths are reached during inspection.
    component.SetValidateInData(true);
    std::atomic<bool> inspected{false};
    std::jthread worker([&](std::stop_token stop) {
      // The stop token stops this inspection the way Cancel stops a transform.
      component.SetXML(Pcc(), stop);
      inspected = true;
    });
    ASSERT_TRUE(Requested(c.path));
    const auto start = std::chrono::steady_clock::now();
    worker.request_stop();
    // After the stop request, SetXML must return within 2 seconds.
    EXPECT_TRUE(rendertest::WaitFor([&] { return inspected.load(); }, 2s));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(TrickleEnds(trickles));
    // Stopped as by Cancel: the input is dropped, and so are the lines of the stopped download.
    EXPECT_EQ(component.XML(), "");
    EXPECT_EQ(component.ErrCount(), 0) << component.ErrTx();
    Serve(c.path);
  }
}

TEST_F(BoundedWaitTest, ADownloadEndsAtItsTotalTimeLimit) {
  const vesklib::THTTPTimeouts defaults = vesklib::DefaultHTTPTimeouts();
  // Restores the default timeouts when the test ends, even when an ASSERT returns early.
  struct Restore {
    vesklib::THTTPTimeouts timeouts;
    ~Restore() { vesklib::SetDefaultHTTPTimeouts(timeouts); }
  } restore{defaults};
  // Without a shorter limit of the client, a download may take a minute at most.
  EXPECT_EQ(rendering::RenderHttpClient(nullptr).TotalTimeout(), rendering::kMaxDownloadMilliseconds);
  // Keeps the connect and read limits and sets the total limit to 1500 ms, which a new client then
  // reports.
  vesklib::SetDefaultHTTPTimeouts({defaults.connect_ms, defaults.read_ms, 1500});
  EXPECT_EQ(rendering::RenderHttpClient(nullptr).TotalTimeout(), 1500);
  Trickle(rendertest::kPccNamespacePath);
  {
    TXMLToHTML component(dispatcher_);
    const auto start = std::chrono::steady_clock::now();
    // The trickled namespace page holds SetXML until the total limit. It must return well within
    // 10 seconds and leave one line of the HTTP client's error class.
    component.SetXML(Pcc());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_EQ(component.ErrCount(), 1);
    EXPECT_EQ(ErrorList().Lines()[0].rfind("EHTTPClientError : ", 0), 0u) << component.ErrTx();
  }
}

}  // namespace

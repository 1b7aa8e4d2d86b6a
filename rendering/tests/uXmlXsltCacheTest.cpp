/*
 * Tests the layer that fetches, caches and serves the files a preview needs, and the previews
 * built on it. It covers plain downloads into the cache, the lock-guarded look-up-or-fetch rule,
 * the libxml2 entity loader that reads http URLs through the cache, and discovery of the schema
 * and stylesheet from the namespace page. It also checks byte-for-byte agreement with xsltproc,
 * the refetch of rejected stylesheets, ready stylesheets for MakeJpkUpo, connection settings, and
 * the HTTP client's size limit. Each fixture test gets a fresh RenderEnvironment (cache folder,
 * online switch), a local FormServer that records requests, and a QueueDispatcher that holds
 * posted reports until the test runs it.
 */
#include <gtest/gtest.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Registry.h"
#include "rendering/RenderHttpClient.h"
#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

using rendertest::FormServer;
using rendertest::kPccNamespacePath;

// The exact files a validating PCC-3 preview leaves in the cache, in the order CacheFiles gives
// them, which here is sorted. They are the form's schema and stylesheet and everything they pull
// in.
const std::vector<std::string> kPccCacheFiles = {
    "KodyKrajow_v13-0E.xsd",      "KodyUrzedowSkarbowych_v8-0E.xsd", "ORD-ZU(3)_v10-0E.xsd",
    "ORD-ZU(3)_v14-0E.xsl",       "PCC-3(6)_v1-0E.xsd",              "PCC-3(6)_v1-0E.xsl",
    "Posredni_wspolne_v15-0E.xsl", "StrukturyDanych_v12-0E.xsd",     "WspolneSzablonyWizualizacji_v15-0E.xsl",
};

class CacheTest : public ::testing::Test {
 protected:
  // Supplies the cache folder, the online switch and the listing of cached files that the
  // assertions compare.
  rendertest::RenderEnvironment env_;
  // A local HTTP server answering the paths set with SetAnswer and counting every request, so
  // tests can prove a file came from the cache.
  FormServer server_;
  // Posted end-of-transform reports wait here until runUntil or processMessages delivers them on
  // the test's thread.
  platform::testing::QueueDispatcher dispatcher_;
};

// DownloadToFile returns true and keeps the file only for a status 200 answer whose body is
// well-formed XML. Every failure leaves its error lines and no file behind.
TEST_F(CacheTest, DownloadToFileKeepsOnlyWellFormedAnswersOfStatus200) {
  TXMLToHTML component(dispatcher_);
  // Three answers that differ in one way each: well-formed with 200, not well-formed with 200, and
  // well-formed with 202.
  server_.SetAnswer("/ok.xsd", {200, "<a/>"});
  server_.SetAnswer("/page.xsd", {200, "<html><body>no schema here"});
  server_.SetAnswer("/busy.xsd", {202, "<a/>"});
  // One download: the path under the server base, whether the machine is online, the expected
  // return value, and the exact error lines it must leave.
  struct Case {
    std::string path;
    bool online;
    bool result;
    std::vector<std::string> lines;
  };
  const std::string base = server_.Base();
  // page.xsd fails on its unclosed HTML and busy.xsd fails on its 202; both get the download-error
  // line. missing.xsd has no answer set and gets the connection-error line instead. The offline
  // case leaves two lines: a general one and one naming the file.
  const Case cases[] = {
      {"ok.xsd", true, true, {}},
      {"page.xsd", true, false, {"Błąd pobierania pliku: " + base + "page.xsd<br>"}},
      {"busy.xsd", true, false, {"Błąd pobierania pliku: " + base + "busy.xsd<br>"}},
      {"missing.xsd", true, false, {"Błąd połączenia z adresem: " + base + "missing.xsd<br>"}},
      {"ok.xsd", false, false,
       {"Brak aktywanego połączenia z internetem.<br>",
        "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " + base + "ok.xsd!<br>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The error list accumulates across calls, so it is cleared for each case to compare only that
    // case's lines.
    ClearErrors();
    env_.SetOnline(c.online);
    const std::string target = env_.CacheDir() + "target.xsd";
    // Removing the target first keeps a file left by an earlier successful case from satisfying
    // the cache listing below.
    std::filesystem::remove(target);
    EXPECT_EQ(DownloadToFile(base + c.path, target), c.result);
    EXPECT_EQ(ErrorList().Lines(), c.lines);
    // A failed download must leave no partial target.xsd, so the listing is empty in every failing
    // case.
    EXPECT_EQ(env_.CacheFiles(), c.result ? std::vector<std::string>{"target.xsd"} : std::vector<std::string>{});
  }
  // The checks that follow need the network again after the offline case.
  env_.SetOnline(true);

  // A failed transfer is raised, and so is a URL outside the schema repository, which is never
  // asked for; a name that is no plain file name fails before anything is fetched.
  server_.ClearRequests();
  // Returns the Kind() of the ERenderError the download throws, or a marker string when nothing is
  // thrown, so kinds can be compared as text.
  const auto raised_kind = [&](const std::string& url) {
    try {
      DownloadToFile(url, env_.CacheDir() + "x.xsd");
    } catch (const ERenderError& e) {
      return e.Kind();
    }
    return std::string("nothing raised");
  };
  platform::Registry(platform::RegistryRoot::CurrentUser)
      .WriteString(module_settings::kSettingsKey, "SchemaRepositoryHost", "127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(raised_kind("http://127.0.0.1:1/x.xsd"), "EHTTPClientError");
  // The main server becomes the repository; the second server is not published, so its URL lies
  // outside and must be refused without any request.
  server_.PublishAsRepository();
  rendertest::FormServer stranger(false);
  EXPECT_EQ(raised_kind(stranger.Base() + "ok.xsd"), "ERefusedLoadError");
  EXPECT_EQ(stranger.RequestCount(), 0u);
  EXPECT_EQ(env_.CacheFiles(), std::vector<std::string>{});
  // Neither ".." nor a name with "?" is a plain file name. The check comes before fetching: the
  // server, now the repository, still sees no request.
  EXPECT_THROW(DownloadToFile(base + "ok.xsd", env_.CacheDir() + ".."), ECacheFileError);
  EXPECT_THROW(DownloadToFile(base + "ok.xsd", env_.CacheDir() + "a?b.xsd"), ECacheFileError);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The one rule of every cache file: under the cache lock, look it up, fetch it when it is missing,
// look it up again.
TEST_F(CacheTest, LookUpOrFetchFetchesOnlyAMissingFileAndLooksAgain) {
  testsupport::TempDir outside;
  testsupport::WriteFile(outside / "other.xsd", "<other/>");
  // Before is what stands at the cache path when the lookup starts; Fetch is what the callback
  // writes and whether it tells the caller to go on.
  enum class Before { Nothing, OwnFile, Link, Folder };
  enum class Fetch { Stores, StoresNothing, StoresAndStops, Stops, Raises };
  // fetched: the callback ran; present: the second look found a cache file; goes_on: the
  // callback's answer, passed through.
  struct Case {
    const char* name;
    Before before;
    Fetch fetch;
    bool fetched;
    bool present;
    bool goes_on;
  };
  // Example, "stores and stops": nothing is there, so the fetch runs, writes x.xsd and returns
  // false; the second look finds the file, giving present true and goes_on false. The link and
  // folder rows show that neither counts as a cache file, so the fetch still runs.
  const Case cases[] = {
      {"a cached file is used as it is", Before::OwnFile, Fetch::Stores, false, true, true},
      {"a missing file is fetched", Before::Nothing, Fetch::Stores, true, true, true},
      {"a fetch that stores nothing", Before::Nothing, Fetch::StoresNothing, true, false, true},
      {"a fetch that stops its caller", Before::Nothing, Fetch::Stops, true, false, false},
      {"a fetch that stores and stops", Before::Nothing, Fetch::StoresAndStops, true, true, false},
      {"a link is no cache file", Before::Link, Fetch::StoresNothing, true, false, true},
      {"a folder is no cache file", Before::Folder, Fetch::StoresNothing, true, false, true},
  };
  const std::string path = env_.CacheDir() + "x.xsd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all rather than remove, because the folder case leaves a directory at the path.
    std::filesystem::remove_all(path);
    switch (c.before) {
      case Before::Nothing:
        break;
      case Before::OwnFile:
        testsupport::WriteFile(path, "<cached/>");
        break;
      case Before::Link:
        std::filesystem::create_symlink(outside / "other.xsd", path);
        break;
      case Before::Folder:
        std::filesystem::create_directory(path);
        break;
    }
    bool fetched = false;
    // The callback's return value becomes goes_on. Stops and StoresAndStops return false, whether
    // or not a file was written.
    const TCacheLookup found = LookUpOrFetch(path, [&] {
      fetched = true;
      if (c.fetch == Fetch::Stores || c.fetch == Fetch::StoresAndStops) WriteFileReplacing(path, "<fetched/>");
      return c.fetch != Fetch::Stops && c.fetch != Fetch::StoresAndStops;
    });
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_EQ(found.present, c.present);
    EXPECT_EQ(found.goes_on, c.goes_on);
  }
  EXPECT_EQ(testsupport::ReadFile(outside / "other.xsd"), "<other/>");

  // An exception of the fetch passes on, and the lock is free afterwards.
  std::filesystem::remove_all(path);
  // The throwing fetch's exception reaches the caller. The next call needs the same lock, so it
  // returns only if the throw released it.
  EXPECT_THROW(LookUpOrFetch(path, []() -> bool { throw ECacheFileError("x"); }), ECacheFileError);
  // Nothing is written here, so present is false, yet goes_on is true because the callback
  // returned true.
  EXPECT_TRUE(LookUpOrFetch(path, [] { return true; }).goes_on);

  // A thread that waits for the lock while another fetches finds that file and fetches nothing.
  std::atomic<bool> first_fetching{false};
  std::atomic<int> fetches{0};
  // Holds the lock for 200 ms inside its fetch before writing, which keeps the second caller
  // waiting.
  std::thread first([&] {
    LookUpOrFetch(path, [&] {
      ++fetches;
      first_fetching = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      WriteFileReplacing(path, "<fetched/>");
      return true;
    });
  });
  while (!first_fetching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Blocks until the first thread leaves the lock; its first look then finds the file, so its
  // callback never runs and the count stays 1.
  const TCacheLookup second = LookUpOrFetch(path, [&] {
    ++fetches;
    return true;
  });
  first.join();
  EXPECT_TRUE(second.present);
  EXPECT_EQ(fetches, 1);
}

// CachingEntityLoader serves http URLs from the cache, fetching into it when missing, and refuses
// every other scheme and any name that is no plain file name.
TEST_F(CacheTest, EntityLoaderServesHttpFromTheCacheAndNothingElseFromTheNetwork) {
  TXMLToHTML component(dispatcher_);
  // FormFiles is the loader's rule for as long as this scope object lives.
  TEntityRuleScope form(TEntityRule::FormFiles);
  // A parser context with default options, so the loader may use the network.
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  // Reports only whether an input came back; the input is freed at once.
  const auto load = [&](const std::string& url) {
    xmlParserInputPtr input = CachingEntityLoader(url.c_str(), nullptr, context);
    const bool loaded = input != nullptr;
    if (input != nullptr) xmlFreeInputStream(input);
    return loaded;
  };
  const std::string base = server_.Base();
  server_.SetAnswer("/a/x.xsd", {200, "<a/>"});
  server_.SetAnswer("/b/x.xsd", {200, "<b/>"});
  server_.SetAnswer("/y.xsd", {200, "<y/>"});

  ClearErrors();
  EXPECT_TRUE(load(base + "a/x.xsd"));
  EXPECT_TRUE(load(base + "a/x.xsd"));
  // The cache name is only the last path segment, so b/x.xsd is served by the x.xsd fetched for
  // a/. The request list and the file's content show the b answer was never asked for.
  EXPECT_TRUE(load(base + "b/x.xsd"));  // same last segment: the file fetched first serves both
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/a/x.xsd"});
  EXPECT_EQ(testsupport::ReadFile(env_.CacheDir() + "x.xsd"), "<a/>");

  // Not a file name: the error line and no input; other schemes never go to the network.
  const std::string https = "https://127.0.0.1:" + std::to_string(server_.Port()) + "/a/x.xsd";
  // "a/" ends in an empty segment, and "x.xsd?v=1|2" is no plain file name; both give an
  // ECacheFileError line. The https and ftp URLs give refusal lines.
  EXPECT_FALSE(load(base + "a/"));
  EXPECT_FALSE(load(base + "x.xsd?v=1|2"));
  EXPECT_FALSE(load(https));
  EXPECT_FALSE(load("ftp://127.0.0.1/x.xsd"));
  // Still only the one request from the first load: none of the four failures reached the server.
  EXPECT_EQ(server_.RequestCount(), 1u);
  const std::vector<std::string> lines = ErrorList().Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(lines[i].rfind("ECacheFileError : ", 0), 0u) << lines[i];
  EXPECT_EQ(lines[2], "ERefusedLoadError : Network file read for " + https + " refused<br>");
  EXPECT_EQ(lines[3], "ERefusedLoadError : Network file read for ftp://127.0.0.1/x.xsd refused<br>");

  // A link planted under a cache name is replaced by the download; its target stays untouched.
  testsupport::TempDir outside;
  testsupport::WriteFile(outside / "secret.xml", "<secret/>");
  // A link under the cache name y.xsd pointing at a file outside the cache.
  std::filesystem::create_symlink(outside / "secret.xml", env_.CacheDir() + "y.xsd");
  EXPECT_TRUE(load(base + "y.xsd"));
  // The download replaced the link with a regular file rather than writing through it.
  EXPECT_FALSE(std::filesystem::is_symlink(env_.CacheDir() + "y.xsd"));
  EXPECT_EQ(testsupport::ReadFile(env_.CacheDir() + "y.xsd"), "<y/>");
  EXPECT_EQ(testsupport::ReadFile(outside / "secret.xml"), "<secret/>");

  // A parse that asked for no network gets only what is cached.
  xmlParserCtxtPtr no_network = xmlNewParserCtxt();
  // XML_PARSE_NONET on this context tells the loader not to fetch, even while online.
  xmlCtxtUseOptions(no_network, XML_PARSE_NONET);
  const auto load_no_network = [&](const std::string& url) {
    xmlParserInputPtr input = CachingEntityLoader(url.c_str(), nullptr, no_network);
    if (input != nullptr) xmlFreeInputStream(input);
    return input != nullptr;
  };
  // x.xsd is cached, so it is served; z.xsd is not, and no request for it is made.
  EXPECT_TRUE(load_no_network(base + "a/x.xsd"));
  EXPECT_FALSE(load_no_network(base + "z.xsd"));
  EXPECT_EQ(server_.RequestsFor("/z.xsd"), 0u);
  xmlFreeParserCtxt(no_network);

  // Offline with the file cached: served; offline without it: nothing.
  env_.SetOnline(false);
  EXPECT_TRUE(load(base + "a/x.xsd"));
  EXPECT_FALSE(load(base + "z.xsd"));
  xmlFreeParserCtxt(context);
}

// A validating preview fills the cache with every file it needs; a later component, offline,
// renders from the cache alone.
TEST_F(CacheTest, FirstPreviewFillsTheCacheAndTheNextRunMakesNoRequest) {
  rendertest::ReportLog log;
  {
    TXMLToHTML component(dispatcher_);
    component.SetValidateInData(true);
    component.SetRemoveBlancNode(true);
    component.SetOnEndTransform(log.Handler());
    ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, server_.Declaration("pcc3-6_case.xml")));
    EXPECT_EQ(log.reports.back().count, 0) << log.reports.back().errors;
  }
  EXPECT_EQ(env_.CacheFiles(), kPccCacheFiles);
  // The namespace page and the stylesheet were each asked for exactly once during the first
  // preview.
  EXPECT_EQ(server_.RequestsFor(kPccNamespacePath), 1u);
  EXPECT_EQ(server_.RequestsFor(kPccNamespacePath + "styl.xsl"), 1u);

  // A new component, offline: everything comes from the cache and nothing is asked for.
  server_.ClearRequests();
  // Offline, any file missing from the cache would make the preview fail, so success plus
  // RequestCount 0 proves the cache was complete.
  env_.SetOnline(false);
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetRemoveBlancNode(true);
  component.SetOnEndTransform(log.Handler());
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  // SetXML already inspects the declaration, so errors from that step show up in ErrCount before
  // any transform.
  EXPECT_EQ(component.ErrCount(), 0) << component.ErrTx();
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return log.reports.size() == 2; }));
  EXPECT_EQ(log.reports.back().count, 0) << log.reports.back().errors;
  // The tax office name appears only when the office code list was read, here from the cache.
  EXPECT_NE(log.reports.back().html.find(rendertest::kTaxOffice1472), std::string::npos);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The preview of a real declaration is, byte for byte, what xsltproc makes of it with the same
// stylesheets: the removal of empty elements with the same identity stylesheet, then the form's
// stylesheet on its result. xsltproc reads the chain offline through a catalog of the files the
// server publishes.
TEST_F(CacheTest, PreviewIsTheHtmlXsltprocMakesOfTheSameDeclaration) {
  // Holds flat copies of every served file, rewritten as the server rewrites them, plus a catalog
  // mapping each served URL to its copy.
  const testsupport::TempDir checker;
  std::string catalog =
      "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n";
  // Each catalog entry maps the URL the server publishes a file under to its local copy, so
  // xsltproc with --nonet resolves every import offline.
  for (const auto& e : std::filesystem::recursive_directory_iterator(rendertest::CrdRoot())) {
    if (!e.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(e.path(), rendertest::CrdRoot()).string();
    const std::string copy = checker / e.path().filename().string();
    testsupport::WriteFile(copy, server_.Rewritten("crd/crd.gov.pl/" + relative));
    catalog += "  <uri name=\"" + server_.Base() + relative + "\" uri=\"file://" + copy + "\"/>\n";
  }
  testsupport::WriteFile(checker / "catalog.xml", catalog + "</catalog>\n");
  // The same identity stylesheet the component uses to remove empty elements, so both chains
  // normalise the input alike.
  testsupport::WriteFile(checker / "identity.xsl", IdentityStylesheetText("yes"));
  // XML_CATALOG_FILES in xsltproc's environment makes libxml2 read the catalog.
  const std::vector<std::string> env = {"XML_CATALOG_FILES=" + (checker / "catalog.xml")};
  // Runs xsltproc on one stylesheet and input, checks the exit code, and returns its standard
  // output.
  const auto xsltproc = [&](const std::string& stylesheet, const std::string& input) {
    const testsupport::ProcessResult r = testsupport::RunProcess({"xsltproc", "--nonet", stylesheet, input}, {}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };

  rendertest::ReportLog log;
  TXMLToHTML component(dispatcher_);
  component.SetValidateInData(true);
  component.SetRemoveBlancNode(true);
  component.SetOnEndTransform(log.Handler());
  struct Case {
    std::string declaration;
    // The office check is skipped for the invalid PESEL case, but its HTML is still compared byte
    // for byte.
    std::string office;  // the tax office's name from its code list; empty: the list has no such code
  };
  const Case cases[] = {
      {"pcc3-6_case.xml", rendertest::kTaxOffice1472},
      {"pcc3-6_data1.xml", "URZĄD SKARBOWY WROCŁAW-ŚRÓDMIEŚCIE"},
      {"pcc3-6_invalid_pesel.xml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    const std::string xml = server_.Declaration(c.declaration);
    // One component renders all three declarations in turn, so the cache filled by the first case
    // serves the others.
    ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, xml));
    EXPECT_EQ(log.reports.back().count, 0) << log.reports.back().errors;
    testsupport::WriteFile(checker / "declaration.xml", xml);
    // Step one of the reference chain: the identity stylesheet on the declaration. Step two,
    // below, applies the form's styl.xsl to that result.
    testsupport::WriteFile(checker / "normalised.xml", xsltproc(checker / "identity.xsl", checker / "declaration.xml"));
    const std::string expected = xsltproc(checker / "styl.xsl", checker / "normalised.xml");
    if (!c.office.empty()) {
      EXPECT_NE(expected.find(c.office), std::string::npos) << expected;
    }
    EXPECT_EQ(log.reports.back().html, expected);
  }
}

// The result is serialised as the stylesheet's output asks, in its method and its encoding: the
// bytes xsltproc writes for the same stylesheet and the same input.
TEST_F(CacheTest, TheResultHasTheOutputMethodAndEncodingOfTheStylesheet) {
  // Each case pairs an xsl:output method with an encoding; the text case checks that non-HTML
  // output is also reproduced exactly.
  struct Case {
    std::string method, encoding;
  };
  const Case cases[] = {
      {"html", "UTF-8"}, {"html", "ISO-8859-2"}, {"xml", "ISO-8859-2"}, {"xml", "utf-8"}, {"text", "windows-1250"},
  };
  const testsupport::TempDir checker;
  rendertest::ReportLog log;
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log.Handler());
  // Pre-incremented, so the cases use forms 21 to 25, each a fresh path and a fresh cache entry.
  int form = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.encoding);
    // A form of its own for every case: a stylesheet in the cache is used as it is.
    const std::string path = "/wzor/test/" + std::to_string(++form) + "/";
    const std::string stylesheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xsl:stylesheet version=\"1.0\" "
        "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"" + c.method + "\" encoding=\"" +
        c.encoding + "\"/><xsl:template match=\"/\"><html><body><p>Zażółć gęślą jaźń, 100 €: <xsl:value-of "
        "select=\"//*[local-name()='KodFormularza']\"/></p></body></html></xsl:template></xsl:stylesheet>\n";
    // Serves a namespace page and a stylesheet for this form's path only.
    server_.SetAnswer(path, {200, server_.NamespacePage(path)});
    server_.SetAnswer(path + "styl.xsl", {200, stylesheet});
    // The declaration's namespace is the form's URL on the server, which leads discovery to this
    // case's page and stylesheet.
    const std::string xml = "<Deklaracja xmlns=\"" + server_.Base() + path.substr(1) + "\"><Naglowek><KodFormularza "
                            "kodSystemowy=\"TEST (" + std::to_string(form) + ")\" wersjaSchemy=\"1-0E\">Łódź"
                            "</KodFormularza></Naglowek></Deklaracja>";
    ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, xml));
    EXPECT_EQ(log.reports.back().count, 0) << log.reports.back().errors;
    testsupport::WriteFile(checker / "styl.xsl", stylesheet);
    // xsltproc gets what the component holds as its XML, so both transform the same input.
    testsupport::WriteFile(checker / "input.xml", component.XML());
    const testsupport::ProcessResult expected =
        testsupport::RunProcess({"xsltproc", "--nonet", checker / "styl.xsl", checker / "input.xml"});
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    EXPECT_EQ(log.reports.back().html, expected.out);
  }
}

// A document a transform reads is one document however often the transform asks for its URL, as
// XSLT wants it; the stylesheets of the forms look a code up in a dictionary this way for every
// row of a declaration.
TEST_F(CacheTest, ATransformThatReadsOneUrlTwiceGetsOneDocument) {
  // A form of its own, so its stylesheet and dictionary are not yet in the cache.
  const std::string form = "/wzor/test/8/";
  const std::string dictionary = server_.Base() + "xml/slownik.xml";
  server_.SetAnswer(form, {200, server_.NamespacePage(form)});
  server_.SetAnswer("/xml/slownik.xml", {200, "<s>Urząd</s>"});
  // count() over the union of two document() calls on one URL is 1 only when both calls return the
  // same node, which the report must show as N=1.
  server_.SetAnswer(form + "styl.xsl",
                    {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xsl:stylesheet version=\"1.0\" "
                          "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"html\"/>"
                          "<xsl:template match=\"/\"><html><body><p>N=<xsl:value-of select=\"count(document('" +
                              dictionary + "') | document('" + dictionary + "'))\"/></p><p>S=<xsl:value-of select=\"document('" +
                              dictionary + "')\"/></p></body></html></xsl:template></xsl:stylesheet>\n"});
  const std::string xml = "<Deklaracja xmlns=\"" + server_.Base() + form.substr(1) + "\"><Naglowek><KodFormularza "
                          "kodSystemowy=\"TEST (8)\" wersjaSchemy=\"1-0E\">TEST</KodFormularza></Naglowek></Deklaracja>";
  rendertest::ReportLog log;
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log.Handler());
  // The first pass downloads the dictionary and the second reads it from the cache; either way a
  // single request is made in total.
  for (int i = 0; i < 2; ++i) {  // downloaded, then from the cache
    SCOPED_TRACE(i);
    ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, xml));
    EXPECT_EQ(log.reports.back().count, 0) << log.reports.back().errors;
    EXPECT_NE(log.reports.back().html.find("<p>N=1</p>"), std::string::npos) << log.reports.back().html;
    EXPECT_NE(log.reports.back().html.find("<p>S=Urząd</p>"), std::string::npos) << log.reports.back().html;
  }
  EXPECT_EQ(server_.RequestsFor("/xml/slownik.xml"), 1u);
}

TEST_F(CacheTest, FailedStylesheetDownloadLeavesNoFileAndARejectedFileIsFetchedAgain) {
  const std::string xsl = env_.CacheDir() + "PCC-3(6)_v1-0E.xsl";
  rendertest::ReportLog log;
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log.Handler());

  // 404 on the thread's download: the namespace address is named, no file, and the report says so.
  server_.SetAnswer(kPccNamespacePath + "styl.xsl", {404, "gone"});
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return log.reports.size() == 1; }));
  // Report lines end in "\r\n". The failed report carries the same text as errors and as html,
  // with a count of 1.
  const std::string not_found = "Błąd połączenia z adresem: " + server_.Base() + kPccNamespacePath.substr(1) + "<br>\r\n";
  EXPECT_EQ(log.reports[0].errors, not_found);
  EXPECT_EQ(log.reports[0].html, not_found);
  EXPECT_EQ(log.reports[0].count, 1);
  EXPECT_FALSE(std::filesystem::exists(xsl));

  // A cached stylesheet without the exact declaration is rejected, deleted and reported.
  testsupport::WriteFile(xsl, "<?xml version='1.0' encoding='utf-8'?><xsl:stylesheet/>");
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return log.reports.size() == 2; }));
  EXPECT_EQ(log.reports[1].errors, "Nieprawidłowy format arkusza xsl.<br>\r\n");
  EXPECT_EQ(log.reports[1].count, 1);
  EXPECT_FALSE(std::filesystem::exists(xsl));

  // The next preview fetches it again.
  server_.SetAnswer(kPccNamespacePath + "styl.xsl", {200, server_.Rewritten("crd/crd.gov.pl" + kPccNamespacePath + "styl.xsl")});
  ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log, server_.Declaration("pcc3-6_case.xml")));
  EXPECT_EQ(log.reports.size(), 3u);
  EXPECT_EQ(log.reports[2].count, 0) << log.reports[2].errors;
  EXPECT_TRUE(std::filesystem::exists(xsl));
  EXPECT_EQ(server_.RequestsFor(kPccNamespacePath + "styl.xsl"), 2u);
}

// The namespace page decides which stylesheet and schema are fetched.
TEST(Discovery, ReadsTheLinksOfTheNamespacePage) {
  FormServer server;
  const std::string base = server.Base();
  const std::string page_url = base + kPccNamespacePath.substr(1);
  const std::string xsd_url = page_url + "schemat.xsd";
  const std::string xsl_url = page_url + "styl.xsl";
  // Builds an anchor whose href and text are both the given URL.
  const auto link = [](const std::string& url) { return "<a href=\"" + url + "\">" + url + "</a>"; };
  const std::string no_xsl = "Pod adresem: " + page_url + "<br>nie odnalazłem wymaganego pliku \"styl.xsl\".<br>";
  const std::string no_xsd = "Pod adresem: " + page_url + "<br>nie odnalazłem wymaganego pliku \"schemat.xsd\".<br>";
  const std::string pcc = server.Declaration("pcc3-6_case.xml");

  // page: the namespace page's answer, with nullopt meaning the server's standard page. files:
  // overrides for the stylesheet or schema. writes: how many SetXML calls are made. usable:
  // RunTransform does not report at once. requested: each entry must match one request.
  // not_requested: must never be asked for.
  struct Case {
    const char* name;
    std::optional<FormServer::Answer> page;
    std::map<std::string, FormServer::Answer> files;
    std::string xml;
    bool validate = true;
    bool online = true;
    int writes = 1;
    bool usable;
    std::vector<std::string> lines;
    std::vector<std::string> requested;
    std::vector<std::string> not_requested;
  };
  // A second schema link placed before the right one, to show that a later link of the same kind
  // replaces an earlier one.
  const std::string alt_xsd = "/alt/A/schemat.xsd";
  // Examples: with two links on one line only the schema is read, so the stylesheet line appears
  // and the input is unusable. Without validation the schema is not needed and the stylesheet is
  // not fetched during SetXML. A stylesheet 404 names the page and stops the schema fetch, yet the
  // declaration stays usable.
  const Case cases[] = {
      {"page 200", std::nullopt, {}, pcc, true, true, 1, true, {}, {kPccNamespacePath, kPccNamespacePath + "schemat.xsd",
                                                                   kPccNamespacePath + "styl.xsl"}, {}},
      {"page 202 with a body", FormServer::Answer{202, server.NamespacePage(kPccNamespacePath)}, {}, pcc, true, true, 1,
       true, {}, {kPccNamespacePath + "schemat.xsd"}, {}},
      {"schema A, schema B, stylesheet C: B and C", FormServer::Answer{200, link(base + alt_xsd.substr(1)) + "\n" +
                                                                                link(xsd_url) + "\n" + link(xsl_url) + "\n"},
       {}, pcc, true, true, 1, true, {}, {kPccNamespacePath + "schemat.xsd", kPccNamespacePath + "styl.xsl"}, {alt_xsd}},
      {"both links on one line: only the schema", FormServer::Answer{200, link(xsd_url) + " " + link(xsl_url) + "\n"}, {},
       pcc, true, true, 1, false, {no_xsl}, {}, {kPccNamespacePath + "styl.xsl"}},
      {"only a stylesheet, validating", FormServer::Answer{200, link(xsl_url) + "\n"}, {}, pcc, true, true, 1, false,
       {no_xsd}, {}, {kPccNamespacePath + "schemat.xsd"}},
      {"only a stylesheet, not validating", FormServer::Answer{200, link(xsl_url) + "\n"}, {}, pcc, false, true, 1, true,
       {}, {kPccNamespacePath}, {kPccNamespacePath + "styl.xsl"}},
      {"a link without http:// does not count", FormServer::Answer{200, "<a href=\"/x/styl.xsl\">styl.xsl</a>\n"}, {}, pcc,
       false, true, 1, false, {no_xsl}, {}, {}},
      {"page 500", FormServer::Answer{500, "error"}, {}, pcc, true, true, 1, false,
       {"Błąd połączenia z adresem: " + page_url + "<br>"}, {}, {}},
      {"offline", std::nullopt, {}, pcc, true, false, 1, false, {"Brak aktywanego połączenia z internetem.<br>"}, {}, {}},
      {"doubled slashes in the namespace are collapsed", std::nullopt, {},
       rendertest::ReplaceAll(pcc, "/wzor/", "//wzor/"), false, true, 1, true, {}, {kPccNamespacePath}, {}},
      {"every write inspects anew", std::nullopt, {}, pcc, false, true, 2, true, {},
       {kPccNamespacePath, kPccNamespacePath}, {}},
      {"stylesheet answered 202: the schema is still fetched", std::nullopt,
       {{kPccNamespacePath + "styl.xsl", {202, "busy"}}}, pcc, true, true, 1, true,
       {"Błąd pobierania pliku: " + xsl_url + "<br>"}, {kPccNamespacePath + "schemat.xsd"}, {}},
      {"stylesheet answered 404: nothing more is fetched", std::nullopt,
       {{kPccNamespacePath + "styl.xsl", {404, "gone"}}}, pcc, true, true, 1, true,
       {"Błąd połączenia z adresem: " + page_url + "<br>"}, {}, {kPccNamespacePath + "schemat.xsd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case gives an empty cache, so no case is served by files from an
    // earlier one.
    rendertest::RenderEnvironment env;
    server.PublishAsRepository();
    env.SetOnline(c.online);
    server.ClearRequests();
    // Every path gets an answer each time, so an override from one case cannot leak into the next.
    server.SetAnswer(kPccNamespacePath, c.page.value_or(FormServer::Answer{200, server.NamespacePage(kPccNamespacePath)}));
    for (const auto& path : {kPccNamespacePath + "styl.xsl", kPccNamespacePath + "schemat.xsd"}) {
      const auto it = c.files.find(path);
      server.SetAnswer(path, it != c.files.end() ? it->second
                                                 : FormServer::Answer{200, server.Rewritten("crd/crd.gov.pl" + path)});
    }
    platform::testing::QueueDispatcher dispatcher;
    TXMLToHTML component(dispatcher);
    component.SetValidateInData(c.validate);
    for (int i = 0; i < c.writes; ++i) component.SetXML(c.xml);
    EXPECT_EQ(ErrorList().Lines(), c.lines);
    std::vector<std::string> requests = server.Requests();
    // Each requested entry removes one matching request, so a path listed twice must have been
    // asked for twice.
    for (const auto& path : c.not_requested) EXPECT_EQ(std::count(requests.begin(), requests.end(), path), 0) << path;
    for (const auto& path : c.requested) {
      const auto it = std::find(requests.begin(), requests.end(), path);
      EXPECT_NE(it, requests.end()) << path;
      if (it != requests.end()) requests.erase(it);
    }
    bool reported_at_once = false;
    // The handler is set only now. A call during RunTransform means the input was rejected at
    // once; a usable input reports later through the dispatcher, which is never run here.
    component.SetOnEndTransform([&](const void*, const std::string&, const std::string&, int) { reported_at_once = true; });
    component.RunTransform();
    EXPECT_EQ(!reported_at_once, c.usable);
  }
}

}  // namespace

namespace {

// With MakeJpkUpo the stylesheet comes from the folder of ready stylesheets or from a resource of
// the binary (this test program carries one), never from the network.
TEST_F(CacheTest, MakeJpkUpoTakesReadyStylesheetsWithoutTheNetwork) {
  // The declaration points at a server path with no answer set; RequestCount 0 at the end proves
  // no fetch happened.
  const std::string xml =
      "<JPK xmlns=\"" + server_.Base() + "jpk/\"><Naglowek><KodFormularza kodSystemowy=\"JPK_X (1)\" "
      "wersjaSchemy=\"1-0E\">JPK_X</KodFormularza></Naglowek></JPK>";
  testsupport::TempDir ready;
  // An empty ready_dir leaves the embedded resource as the only source. The two file names are
  // what the synchronous render and the thread each save.
  struct Case {
    const char* name;
    std::string ready_dir;
    std::string expected;
    // SaveResToFile: the result in the cache folder, named after the stylesheet (the synchronous
    // render names a resource by its resource name, the thread by the file name).
    std::string result_file, thread_result_file;
  };
  testsupport::WriteFile(ready / "JPK_X(1)_v1-0E.xsl",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
                         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"html\"/>"
                         "<xsl:template match=\"/\"><html><body>z folderu</body></html></xsl:template></xsl:stylesheet>");
  // Only the resource case gives different names: "_v1_0E" from the synchronous render and
  // "_v1-0E" from the thread.
  const Case cases[] = {{"resource", "", "z zasobu", "JPK_X(1)_v1_0E.htm", "JPK_X(1)_v1-0E.htm"},
                        {"ready folder", ready.path().string(), "z folderu", "JPK_X(1)_v1-0E.htm", "JPK_X(1)_v1-0E.htm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rendertest::ReportLog log;
    TXMLToHTML component(dispatcher_);
    component.SetValidateInData(true);
    // Turning MakeJpkUpo on turns validation off, even though it was switched on just before.
    component.SetMakeJpkUpo(true);
    EXPECT_FALSE(component.ValidateInData());
    component.SetReadOnlyDir(c.ready_dir);
    component.SetOnEndTransform(log.Handler());
    component.SetSaveResToFile(true);
    component.SetXML(xml);
    // HTML() transforms synchronously and, with SaveResToFile, also writes the result into the
    // cache folder.
    const std::string html = component.HTML();
    EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    EXPECT_EQ(testsupport::ReadFile(env_.CacheDir() + c.result_file), html);
    // Removed so the thread's file is checked on its own; in the folder case both names are the
    // same file.
    std::filesystem::remove(env_.CacheDir() + c.result_file);
    component.RunTransform();
    ASSERT_TRUE(dispatcher_.runUntil([&] { return !log.reports.empty(); }));
    EXPECT_NE(log.reports[0].html.find(c.expected), std::string::npos) << log.reports[0].errors;
    EXPECT_EQ(log.reports[0].count, 0);
    EXPECT_EQ(testsupport::ReadFile(env_.CacheDir() + c.thread_result_file), log.reports[0].html);
    std::filesystem::remove(env_.CacheDir() + c.thread_result_file);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace

namespace {

// A proxy on a loopback port where nothing listens, so any download through it fails before
// reaching the server.
vesklib::THTTPAddress DeadProxy() {
  vesklib::THTTPAddress proxy;
  proxy.FAddressHTTP = "127.0.0.1";
  proxy.FPortHTTP = "1";  // nothing listens there
  proxy.FSameSettings = true;
  return proxy;
}

// The downloads go through the module's HTTPS client, configured from the stored connection
// settings at engine start and from every settings object written to the component.
TEST_F(CacheTest, DownloadsFollowTheConnectionSettings) {
  // Stored before the component is built, so the engine start reads a proxied configuration that
  // cannot connect.
  vesklib::TVeskLIBInternetSettings stored;
  stored.SetUseUserProxy(true);
  stored.SetProxy(DeadProxy());
  platform::Registry(platform::RegistryRoot::CurrentUser)
      .WriteString(vesklib::kInternetSettingsKey, vesklib::kInternetSettingsValue, stored.asString());
  const std::string xml = server_.Declaration("pcc3-6_case.xml");

  TXMLToHTML component(dispatcher_);
  ASSERT_NE(component.InternetSettings(), nullptr);
  EXPECT_TRUE(component.InternetSettings()->UseUserProxy());
  component.SetXML(xml);
  // The page fetch fails at the dead proxy: one HTTP client error and no request at the server.
  ASSERT_EQ(component.ErrCount(), 1);
  EXPECT_EQ(ErrorList().Lines()[0].rfind("EHTTPClientError : ", 0), 0u) << component.ErrTx();
  EXPECT_EQ(server_.RequestCount(), 0u);

  // Writing new settings reconfigures the client; ignoring the proxy lets the same declaration
  // reach the page.
  auto direct = std::make_unique<vesklib::TVeskLIBInternetSettings>();
  direct->SetIgnoreProxy(true);
  component.SetInternetSettings(std::move(direct));
  component.SetXML(xml);
  EXPECT_EQ(component.ErrCount(), 0) << component.ErrTx();
  EXPECT_EQ(server_.RequestsFor(kPccNamespacePath), 1u);

  // Without settings there is no client. A component whose last fetch succeeded also says that
  // the page named no stylesheet; one whose fetches never succeeded (above) gives the error alone.
  component.SetInternetSettings(nullptr);
  component.SetXML(xml);
  EXPECT_EQ(ErrorList().Lines(),
            (std::vector<std::string>{"EHTTPClientError : Brak ustawień połączenia z internetem<br>",
                                      "Pod adresem: " + server_.Base() + kPccNamespacePath.substr(1) +
                                          "<br>nie odnalazłem wymaganego pliku \"styl.xsl\".<br>"}));
}

// The byte limit passed to Get is inclusive: a 100-byte body fits a limit of 100 and fails a limit
// of 99.
TEST_F(CacheTest, AnAnswerAboveTheSizeLimitIsAFailedTransfer) {
  server_.SetAnswer("/big.xsd", {200, std::string(100, 'x')});
  // Built with no settings, this client still fetches directly, as the completed first fetch
  // shows.
  rendering::RenderHttpClient client(nullptr);
  const rendering::HttpFetch fits = client.Get(server_.Base() + "big.xsd", 100);
  EXPECT_TRUE(fits.completed);
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body.size(), 100u);
  // Over the limit, the fetch is reported as failed with an empty body, an error class and a
  // message naming the limit.
  const rendering::HttpFetch too_big = client.Get(server_.Base() + "big.xsd", 99);
  EXPECT_FALSE(too_big.completed);
  EXPECT_EQ(too_big.body, "");
  EXPECT_EQ(too_big.error_class, "EHTTPClientError");
  EXPECT_EQ(too_big.error_message, "The answer is larger than 99 bytes");
}

}  // namespace

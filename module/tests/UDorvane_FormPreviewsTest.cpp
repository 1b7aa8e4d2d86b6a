// The wizard's previews and document commands with a fake window: the rendered form of page 1
// against a local form server, the XML and signed-data pages, the zoom state, copy, find, print,
// the Ctrl keys and saving the declarations into real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "module/UDorvane_Form.h"
#include "module/UDorvane_Previews.h"
#include "module/tests/FakeFormView.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/testing/QueueDispatcher.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "rendering/RenderHttpClient.h"
#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

namespace mb = platform::mb;
using namespace std::chrono_literals;
using wizardtest::FakeView;

// The text the Formularz tab shows while a rendering is pending; tests compare the view with it
// byte for byte, so it must equal the form's own text exactly.
const std::string kWaitingText = "Proszę czekać, trwa tworzenie formularza.";

// Substring check for loose assertions on rendered pages, which are too large or too
// server-dependent to compare whole.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One declaration handed to Open: title and xml become FTitle and FXML; sending sets FWhenSending;
// accepted sets FStatus to 200.
struct Decl {
  std::string title;
  std::string xml;
  bool sending = false;  // listed, and signing it succeeds without a certificate
  bool accepted = false;  // not listed
};

class PreviewFormTest : public ::testing::Test {
 protected:
  // Builds a fresh form over a fresh list. Each entry gets FRefIdTemp "?t" plus its index ("?t0",
  // "?t1", ...). The form is then given the fake view and the dispatcher, then the list and an SWN
  // parameter of 7. Tests that loop call Open again and rely on it to discard the previous form.
  void Open(const std::vector<Decl>& decls) {
    // The old form holds &list, so it is destroyed before the list is emptied under it.
    form.reset();
    list.Clear();
    for (size_t i = 0; i < decls.size(); ++i) {
      auto data = std::make_shared<TXMLData>();
      data->FTitle = decls[i].title;
      data->FXML = decls[i].xml;
      data->FRefIdTemp = "?t" + std::to_string(i);
      data->FWhenSending = decls[i].sending;
      // An FStatus of 200 is what keeps an accepted entry out of the view's list box. For example,
      // two declarations with one accepted leave view.entries with a single item.
      if (decls[i].accepted) data->FStatus = 200;
      list.Add(std::move(data));
    }
    form = std::make_unique<TDorvane_Form>(view, dispatcher);
    form->SetXMLDataList(&list);
    form->SetSWNParam(7);
  }

  // Pumps the window's messages until the rendering has reported.
  bool WaitForForm() {
    // Returns false if no result arrives within 30 seconds, so callers ASSERT on it. LastHTML is
    // empty while a run is pending, so a non-empty value marks the report.
    return dispatcher.runUntil([&] { return !form->LastHTML().empty(); }, 30s);
  }

  // Acts like a user click: the fake view reports `place` as the list box's selection, then the
  // form's click handler runs. `place` counts listed entries, not positions in `list`.
  void SelectXml(int place) {
    view.selected[TControl::lb_XML] = place;
    form->lb_XMLClick();
  }

  // The fake view reports the new tab index before the change handler reads it.
  void ChooseTab(int tab) {
    view.tab = tab;
    form->TabControl1Change();
  }

  // Sample declarations from the form server; the tests find "KRZYSZTOF" in the rendered Case and
  // "NOWAK" in the rendered Data1, which tells which one was rendered.
  std::string Case() const { return server.Declaration("pcc3-6_case.xml"); }
  std::string Data1() const { return server.Declaration("pcc3-6_data1.xml"); }
  // Runs the window's messages until the server was asked for the path.
  bool WaitForRequest(const std::string& path) {
    return rendertest::WaitFor([&] {
      dispatcher.processMessages();
      return server.RequestsFor(path) > 0;
    }, 30s);
  }
  // True once the server has closed more trickling answers than `before`, which means the hanging
  // download was abandoned; allows 5 seconds.
  bool TrickleEnds(size_t before) {
    return rendertest::WaitFor([&] { return server.TricklesEnded() > before; }, 5s);
  }
  // Makes `path` answer 200 with the trickling flag set, so its download stays open until the
  // client drops it.
  void Trickle(const std::string& path) { server.SetAnswer(path, {200, "", 0ms, true}); }
  // Restores the normal answer for `path`, so the next loop iteration finds a working server. That
  // is the namespace page for the namespace path, and otherwise the rewritten copy of the
  // crd.gov.pl file at the same path.
  void Serve(const std::string& path) {
    server.SetAnswer(path, {200, path == rendertest::kPccNamespacePath ? server.NamespacePage(path)
                                                                       : server.Rewritten("crd/crd.gov.pl" + path)});
  }
  // A first preview again: nothing cached, nothing asked for yet.
  void EmptyCache() {
    for (const auto& name : env.CacheFiles()) std::filesystem::remove(env.CacheDir() + name);
    server.ClearRequests();
  }
  // styl.xsl still answers with its normal content, but only after `delay`. This keeps a rendering
  // running long enough for clicks to land in the middle of it.
  void DelayStylesheet(std::chrono::milliseconds delay) {
    const std::string path = rendertest::kPccNamespacePath + "styl.xsl";
    server.SetAnswer(path, {200, server.Rewritten("crd/crd.gov.pl" + path), delay});
  }

  // Supplies the cache folder the renderer uses; EmptyCache and the tests delete files from it to
  // force downloads.
  rendertest::RenderEnvironment env;
  rendertest::FormServer server;
  testsupport::TempDir stores;
  // The initialiser reads stores.path(), which works only because `stores` is declared, and so
  // constructed, before this member.
  testsupport::EnvVar stores_root{"TARVZEF_CERTSTORES", stores.path().string()};
  TXMLDataList list;
  FakeView view;
  platform::testing::QueueDispatcher dispatcher;
  // Records message boxes and shown files in place of real dialogs; tests read them through
  // ui->Boxes() and ui->ShownFiles().
  platform::testing::ScopedScriptedUserInterface ui;
  // Last, so that it goes first, with its renderer.
  std::unique_ptr<TDorvane_Form> form;
};

TEST_F(PreviewFormTest, TheFirstPreviewRendersTheFormBehindTheXmlPage) {
  Open({{"PCC-3", Case()}});
  const TXMLToHTML* renderer = form->XMLToHTML();
  ASSERT_NE(renderer, nullptr);
  // The renderer made for the first preview validates the input and removes blank nodes.
  EXPECT_TRUE(renderer->ValidateInData());
  EXPECT_TRUE(renderer->RemoveBlancNode());
  EXPECT_EQ(form->LastXML(), Case());
  // The "HTML" tab shows the XML page while the form is rendered.
  EXPECT_EQ(view.shown[TControl::hv_XML], BuildXmlPreviewPage(&list, 0));
  EXPECT_TRUE(form->LastHTML().empty());
  // The XML page stays until the rendering reports; the result goes only into LastHTML.
  ASSERT_TRUE(WaitForForm());
  EXPECT_TRUE(Contains(form->LastHTML(), "KRZYSZTOF")) << form->LastHTML().substr(0, 400);
  EXPECT_EQ(view.shown[TControl::hv_XML], BuildXmlPreviewPage(&list, 0)) << "the result does not replace the XML page";

  ChooseTab(tabFormularz);
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
  ChooseTab(tabHTML);
  EXPECT_EQ(view.shown[TControl::hv_XML], BuildXmlPreviewPage(&list, 0));
  // The form is kept: choosing the entry again renders nothing new.
  server.ClearRequests();
  ChooseTab(tabFormularz);
  SelectXml(0);
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
  // The same renderer object proves that re-selecting entry 0 neither rebuilt the preview nor
  // restarted it.
  EXPECT_EQ(form->XMLToHTML(), renderer);
  // Lets any posted work run before the request count is checked. A hidden new rendering would
  // then have reached the server, and the count would be non-zero.
  dispatcher.processMessages();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(PreviewFormTest, TheFormularzTabWaitsForTheResultAndAnotherEntryCancelsTheRun) {
  Open({{"A", Case()}, {"B", Data1()}});
  ASSERT_TRUE(WaitForForm());
  DelayStylesheet(400ms);
  // Deleting the cached stylesheet makes entry 1's run download the delayed styl.xsl, so that run
  // is still going when entry 0 is chosen again.
  std::filesystem::remove(env.CacheDir() + "PCC-3(6)_v1-0E.xsl");
  ChooseTab(tabFormularz);
  SelectXml(1);
  EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
  EXPECT_TRUE(form->LastHTML().empty());
  // Back to the first entry while the second one renders: the second run never shows.
  SelectXml(0);
  EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
  ASSERT_TRUE(WaitForForm());
  // Waits and pumps once more so that a late report from the abandoned second run would arrive.
  // The view must still hold entry 0's form afterwards.
  std::this_thread::sleep_for(100ms);
  dispatcher.processMessages();
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
  EXPECT_TRUE(Contains(form->LastHTML(), "KRZYSZTOF"));
  EXPECT_FALSE(Contains(form->LastHTML(), "NOWAK"));
  EXPECT_EQ(form->LastXML(), Case());
}

TEST_F(PreviewFormTest, TheSameTextKeepsItsRunningRendering) {
  // The delay is set before Open, so the first run is still going through every click below.
  DelayStylesheet(300ms);
  Open({{"A", Case()}, {"B", Case()}});
  // The same entry again, an entry with the same text and a zoom on the "HTML" tab leave the run
  // alone.
  SelectXml(0);
  SelectXml(1);
  form->Powiksz1Click();
  ChooseTab(tabFormularz);
  EXPECT_EQ(view.shown[TControl::hv_XML], "") << "chosen after the start: an empty view";
  ASSERT_TRUE(WaitForForm());
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
  EXPECT_TRUE(Contains(form->LastHTML(), "KRZYSZTOF"));
  // A single request for styl.xsl shows that none of the clicks above started a second rendering.
  EXPECT_EQ(server.RequestsFor(rendertest::kPccNamespacePath + "styl.xsl"), 1u);
}

// "<nie-xml" cannot be parsed and yields this fixed error line. "<Inna/>" parses but names no
// schema location, which gives a different message.
TEST_F(PreviewFormTest, UnusableInputTakesTheWaitingTextsPlace) {
  const std::string bad_input = "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>\r\n";
  Open({{"A", "<nie-xml"}, {"B", "<Inna/>"}});
  ASSERT_TRUE(WaitForForm());
  EXPECT_EQ(form->LastHTML(), bad_input);
  ChooseTab(tabFormularz);
  EXPECT_EQ(view.shown[TControl::hv_XML], bad_input);
  SelectXml(1);
  EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
  ASSERT_TRUE(WaitForForm());
  EXPECT_TRUE(Contains(view.shown[TControl::hv_XML], "nie odnaleziono lokalizacji URL"))
      << view.shown[TControl::hv_XML];
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
  // Nothing may be left queued: the inspection of "<Inna/>" ends the run without starting a
  // transform.
  EXPECT_EQ(dispatcher.pending(), 0u) << "no transform was started";
}

TEST_F(PreviewFormTest, TheWindowNeverWaitsForTheNamespacePageAndTheLastChoiceWins) {
  // A cold cache: the namespace page and the schemas are fetched while the window goes on.
  server.SetAnswer(rendertest::kPccNamespacePath,
                   {200, server.NamespacePage(rendertest::kPccNamespacePath), std::chrono::milliseconds(1500)});
  // The namespace page takes 1.5 seconds. Finishing Open and three selections in under 1 second
  // proves that none of them waited for it.
  const auto started = std::chrono::steady_clock::now();
  Open({{"A", Case()}, {"B", Data1()}, {"C", Case()}});
  ChooseTab(tabFormularz);
  SelectXml(1);
  SelectXml(2);
  SelectXml(1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
  ASSERT_TRUE(WaitForForm());
  // The choices made during the first inspection leave only the last one to render.
  EXPECT_EQ(form->LastXML(), Data1());
  EXPECT_TRUE(Contains(form->LastHTML(), "NOWAK")) << form->LastHTML().substr(0, 400);
  EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
}

// Files that the first preview of the PCC-3 form downloads: on the inspection's worker (the
// namespace page, the schema and what it imports) and on the transform thread (what the stylesheet
// imports).
const std::string kSchemaImport = "/xml/schematy/dziedzinowe/mf/2022/09/13/eD/DefinicjeTypy/StrukturyDanych_v12-0E.xsd";
// Imported by the PCC stylesheet, so it is fetched on the transform thread; kSchemaImport is
// fetched during the inspection.
const std::string kStylesheetImport = "/xml/schematy/dziedzinowe/mf/2022/09/13/eD/ORDZU/ORD-ZU(3)_v14-0E.xsl";

TEST_F(PreviewFormTest, ClosingTheWindowDuringADownloadReturnsAtOnceWithoutAReport) {
  // Each path is held open in turn: two during the inspection's first downloads, one imported by
  // the schema and one imported by the stylesheet.
  const std::string cases[] = {rendertest::kPccNamespacePath, rendertest::kPccNamespacePath + "schemat.xsd",
                               kSchemaImport, kStylesheetImport};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EmptyCache();
    Trickle(path);
    const size_t trickles = server.TricklesEnded();
    Open({{"A", Case()}});
    // Asserting the request first makes sure the form is destroyed in the middle of that download,
    // not before it began.
    ASSERT_TRUE(WaitForRequest(path));
    const auto start = std::chrono::steady_clock::now();
    form.reset();
    // Destruction must not wait for the trickling download; 2 seconds is the allowed bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(TrickleEnds(trickles));
    // The worker's report finds no window and does nothing.
    dispatcher.processMessages();
    // The normal answer is restored for the next path in the loop.
    Serve(path);
  }
}

TEST_F(PreviewFormTest, AnotherEntryDuringADownloadIsRenderedWithoutWaitingForIt) {
  for (const std::string& path : {rendertest::kPccNamespacePath, kStylesheetImport}) {
    SCOPED_TRACE(path);
    EmptyCache();
    Trickle(path);
    const size_t trickles = server.TricklesEnded();
    // The Formularz tab is chosen before Open, so whichever run reports shows its result at once.
    view.tab = tabFormularz;
    Open({{"A", Case()}, {"B", Data1()}});
    ASSERT_TRUE(WaitForRequest(path));
    // Only the first entry's download keeps trickling; entry 1's own requests get the normal
    // answer from here on.
    Serve(path);
    const auto start = std::chrono::steady_clock::now();
    SelectXml(1);
    // Selecting another entry must not block on the open download of the first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
    // Well before the download of the first entry would have ended by its time limit.
    ASSERT_TRUE(dispatcher.runUntil([&] { return !form->LastHTML().empty(); }, 30s));
    EXPECT_TRUE(Contains(form->LastHTML(), "NOWAK")) << form->LastHTML().substr(0, 400);
    EXPECT_EQ(view.shown[TControl::hv_XML], form->LastHTML());
    // The first entry's abandoned download is closed as well, not left hanging.
    EXPECT_TRUE(TrickleEnds(trickles));
    form.reset();
  }
}

TEST_F(PreviewFormTest, AStylesheetThatCannotBeObtainedShowsWhyInsteadOfTheWaitingText) {
  // The namespace page's full address on the test server; the expected texts name it or the
  // stylesheet under it.
  const std::string page = server.Base() + rendertest::kPccNamespacePath.substr(1);
  const std::string stylesheet = rendertest::kPccNamespacePath + "styl.xsl";
  const struct {
    const char* name;
    rendertest::FormServer::Answer answer;
    std::string shown;
  } cases[] = {
      {"404", {404, "<html><body>Not found</body></html>"}, "Błąd połączenia z adresem: " + page + "<br>\r\n"},
      {"202", {202, ""}, "Błąd pobierania pliku: " + page + "styl.xsl<br>\r\n"},
      {"not XML", {200, "<html><body><p>Strona</body></html>"}, "Błąd pobierania pliku: " + page + "styl.xsl<br>\r\n"},
      {"not a stylesheet", {200, "<?xml version=\"1.0\"?><a/>"}, "Nieprawidłowy format arkusza xsl.<br>\r\n"},
      {"above the size limit", {200, std::string(rendering::kMaxDownloadBytes + 1, ' ')},
       "EHTTPClientError : The answer is larger than " + std::to_string(rendering::kMaxDownloadBytes) + " bytes<br>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyCache();
    server.SetAnswer(stylesheet, c.answer);
    view.tab = tabFormularz;
    Open({{"A", Case()}});
    EXPECT_EQ(view.shown[TControl::hv_XML], kWaitingText);
    ASSERT_TRUE(WaitForForm());
    // On failure the cause replaces the waiting text, both in LastHTML and in the Formularz view.
    EXPECT_EQ(form->LastHTML(), c.shown);
    EXPECT_EQ(view.shown[TControl::hv_XML], c.shown);
    form.reset();
  }
}

// Calls TransformEnded directly, with no rendering: only how a reported result is chosen and cut
// is tested here.
TEST_F(PreviewFormTest, AnErrorTakesTheFormsPlaceAndALongFormIsCut) {
  const std::string suffix = "... Zbyt dużo danych do wyświetlenia!";
  const std::string a_million(1000000, 'a');
  std::string zs;
  for (int i = 0; i < 1000001; ++i) zs += "\xC5\xBC";  // "ż", two bytes each
  // With a count above 0 the error text is shown instead of the HTML. With a count of 0 the HTML
  // wins even if error text is present. The limit is one million characters, and a "... Zbyt dużo
  // danych do wyświetlenia!" suffix marks the cut.
  const struct {
    const char* name;
    std::string html;
    std::string errors;
    int count;
    std::string shown;
  } cases[] = {
      {"errors win over the HTML", "<html>form</html>", "Błąd 1<br>\r\nBłąd 2<br>\r\n", 2,
       "Błąd 1<br>\r\nBłąd 2<br>\r\n"},
      {"no errors: the HTML", "<html>form</html>", "", 0, "<html>form</html>"},
      {"a count of 0 ignores the text", "<p>x</p>", "left over", 0, "<p>x</p>"},
      {"exactly a million characters", a_million, "", 0, a_million},
      {"one character more is cut", a_million + "b", "", 0, a_million + suffix},
      {"characters, not bytes", zs, "", 0, zs.substr(0, 2000000) + suffix},
  };
  Open({{"A", "<x/>"}});
  // On the HTML tab LastHTML still updates but the view keeps its "before" text; only the
  // Formularz tab shows the result.
  for (const int tab : {tabHTML, tabFormularz}) {
    view.tab = tab;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      view.shown[TControl::hv_XML] = "before";
      form->TransformEnded(nullptr, c.html, c.errors, c.count);
      EXPECT_EQ(form->LastHTML(), c.shown);
      EXPECT_EQ(view.shown[TControl::hv_XML], tab == tabFormularz ? c.shown : "before");
    }
  }
}

TEST_F(PreviewFormTest, TheHtmlTabWithoutASelectedEntryShowsEveryDeclaration) {
  // Both entries are accepted, so neither is listed, no list box entry is selected, and no
  // renderer is made.
  Open({{"", "<a/>", false, true}, {"", "<b/>", false, true}});
  ASSERT_TRUE(view.entries.empty());
  ChooseTab(tabHTML);
  const std::string& page = view.shown[TControl::hv_XML];
  // Index -1 builds one page with every declaration; anchors count from 0 ("#xml0") and the labels
  // from 1 ("XML 1").
  EXPECT_EQ(page, BuildXmlPreviewPage(&list, -1));
  EXPECT_TRUE(Contains(page, "<a href=\"#xml0\">XML 1</a>"));
  EXPECT_TRUE(Contains(page, "<a href=\"#xml1\">XML 2</a>"));
  EXPECT_EQ(form->XMLToHTML(), nullptr) << "no entry, no preview";
}

TEST_F(PreviewFormTest, TheSignedPageShowsTheSelectedEntrysDeclaration) {
  Open({{"A", "<a/>", true}, {"B", "<b/>", false, true}, {"C", "<c/>", true}});
  // Listed entries are A and C, since B is accepted, so list box place 1 is C, which is list index
  // 2 on the signed page.
  view.selected[TControl::lb_XML] = 1;
  form->b_SignClick();
  ASSERT_EQ(form->ActivePage(), TWizardPage::ts_SignedData);
  EXPECT_EQ(view.shown[TControl::hv_SignedData], BuildSignedPreviewPage(&list, 2));
  EXPECT_TRUE(Contains(view.shown[TControl::hv_SignedData], "<h2>C - Podpisano ceryfikatem</h2>"));
  // Without a selected entry nothing changes.
  view.selected[TControl::lb_SignedData] = -1;
  view.shown[TControl::hv_SignedData] = "kept";
  form->lb_SignedDataClick();
  EXPECT_EQ(view.shown[TControl::hv_SignedData], "kept");
}

TEST_F(PreviewFormTest, ZoomStepsByThreePointsOnTheActivePagesView) {
  // Only these two views take focus in the fake; the test checks that zooming focuses the active
  // page's view.
  view.focusable = {TControl::hv_XML, TControl::hv_SignedData};
  Open({{"A", "<a/>", true}});
  const int loads = view.loads[TControl::hv_XML];
  form->Click(TMenuItem::Powiksz1);
  // From the default of 9 one step up gives 12. Each zoom rebuilds the page, so the load count
  // rises by one.
  EXPECT_EQ(view.font_size[TControl::hv_XML], 12);
  EXPECT_EQ(view.loads[TControl::hv_XML], loads + 1) << "the XML page is built anew";
  EXPECT_EQ(view.focused, TControl::hv_XML);
  // Steps of 3 downward stop at 3: 12, 9, 6, 3, and then 3 again.
  const int sizes_down[] = {9, 6, 3, 3};
  for (const int size : sizes_down) {
    form->Click(TMenuItem::Pomniejsz1);
    EXPECT_EQ(view.font_size[TControl::hv_XML], size);
  }
  form->b_SignClick();
  ASSERT_EQ(form->ActivePage(), TWizardPage::ts_SignedData);
  const int signed_loads = view.loads[TControl::hv_SignedData];
  form->Click(TMenuItem::Powiksz1);
  EXPECT_EQ(view.font_size[TControl::hv_SignedData], 12);
  // Each view keeps its own size: zooming the signed page leaves the XML view at 3.
  EXPECT_EQ(view.font_size[TControl::hv_XML], 3);
  EXPECT_EQ(view.loads[TControl::hv_SignedData], signed_loads + 1);
  EXPECT_EQ(view.focused, TControl::hv_SignedData);
  // Once sending has started, zoom, copy, print and find all do nothing: the size stays 12 and no
  // command reaches the view.
  form->WMWizardAction(waStartSending);
  form->Click(TMenuItem::Powiksz1);
  form->Click(TMenuItem::Kopiuj1);
  form->Click(TMenuItem::Drukuj1);
  form->Click(TMenuItem::Szukaj1);
  EXPECT_EQ(view.font_size[TControl::hv_SignedData], 12);
  EXPECT_TRUE(view.ops.empty());
  EXPECT_TRUE(view.offered.empty());
  EXPECT_EQ(view.find_dialogs, 0);
}

TEST_F(PreviewFormTest, ZoomIsOffOnlyOnTheFormularzTabOfPageOne) {
  Open({{"A", "<a/>", true}});
  const auto zoom_enabled = [&] {
    // Zoom in and zoom out are always enabled together, and the form's own answer matches the menu
    // state.
    EXPECT_EQ(view.menu_enabled[TMenuItem::Powiksz1], view.menu_enabled[TMenuItem::Pomniejsz1]);
    EXPECT_EQ(view.menu_enabled[TMenuItem::Powiksz1], form->MenuItemEnabled(TMenuItem::Powiksz1));
    return view.menu_enabled[TMenuItem::Powiksz1];
  };
  EXPECT_TRUE(zoom_enabled());
  ChooseTab(tabFormularz);
  EXPECT_FALSE(zoom_enabled());
  // A click on a disabled item, and its keys, do nothing.
  form->Click(TMenuItem::Powiksz1);
  form->hv_KeyDown(TControl::hv_XML, vkSubtract, true);
  // Ctrl+minus is ignored like the disabled menu item, so the size stays at its default of 9.
  EXPECT_EQ(view.font_size[TControl::hv_XML], 9);
  // The page the window moves to sets the state.
  form->b_SignClick();
  EXPECT_TRUE(zoom_enabled());
  // The zoom state follows the page and tab the window ends on.
  form->BitBtn4Click();
  EXPECT_FALSE(zoom_enabled());
  ChooseTab(tabHTML);
  EXPECT_TRUE(zoom_enabled());
}

TEST_F(PreviewFormTest, CopyTakesTheSelectionOrElseTheWholeText) {
  Open({{"A", "<a/>"}});
  view.selection[TControl::hv_XML] = 5;
  form->Kopiuj1Click();
  // With 5 characters selected only those are copied and the selection is kept.
  EXPECT_EQ(view.ops, std::vector<std::string>{"copy 5"});
  EXPECT_EQ(view.selection[TControl::hv_XML], 5);
  view.ops.clear();
  view.selection[TControl::hv_XML] = 0;
  form->Kopiuj1Click();
  const std::string whole = std::to_string(view.shown[TControl::hv_XML].size());
  // Without a selection the whole text is selected, copied, then deselected, leaving the selection
  // at 0.
  EXPECT_EQ(view.ops, (std::vector<std::string>{"select all", "copy " + whole, "clear"}));
  EXPECT_EQ(view.selection[TControl::hv_XML], 0);
}

TEST_F(PreviewFormTest, FindSearchesTheActiveViewAndSaysWhenNothingMatches) {
  Open({{"A", "<Deklaracja>tekst</Deklaracja>", true}});
  form->Szukaj1Click();
  EXPECT_EQ(view.find_dialogs, 1);
  // A found text shows no box; a miss shows one information box naming the text.
  form->FindDialog1Find("tekst", true);
  EXPECT_TRUE(ui->Boxes().empty());
  form->FindDialog1Find("brak", false);
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie znaleziono tekstu brak!");
  EXPECT_EQ(ui->Boxes()[0].caption, "Informacja");
  EXPECT_EQ(ui->Boxes()[0].flags, mb::kOk | mb::kIconInformation);
  form->b_SignClick();
  form->FindDialog1Find("Podgląd", false);
  // The fake records every search: the two on the XML view with their match-case flags, then one
  // on the signed view after signing.
  ASSERT_EQ(view.finds.size(), 3u);
  EXPECT_EQ(view.finds[0].viewer, TControl::hv_XML);
  EXPECT_TRUE(view.finds[0].match_case);
  EXPECT_FALSE(view.finds[1].match_case);
  EXPECT_EQ(view.finds[2].viewer, TControl::hv_SignedData);
  // "Podgląd" was found on the signed page, so no second box appeared.
  EXPECT_EQ(ui->Boxes().size(), 1u);
}

TEST_F(PreviewFormTest, PrintOffersEveryPageAndPrintsTheChosenRangeOrAll) {
  const struct {
    const char* name;
    bool confirmed;
    std::optional<std::pair<int, int>> chosen;
    std::vector<FakeView::PrintCall> printed;
  } cases[] = {
      {"confirmed as it opens", true, std::nullopt, {{TControl::hv_XML, 1, 9999}}},
      {"a range chosen", true, std::pair{2, 3}, {{TControl::hv_XML, 2, 3}}},
      {"cancelled", false, std::nullopt, {}},
  };
  Open({{"A", "<a/>"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.printed.clear();
    view.offered.clear();
    view.print_confirmed = c.confirmed;
    view.chosen_pages = c.chosen;
    // The dialog offered always covers 1 to the printer's page count, here 4, whatever range is
    // then chosen.
    view.printer_pages = 4;
    form->Drukuj1Click();
    ASSERT_EQ(view.offered.size(), 1u);
    EXPECT_EQ(view.offered[0].MinPage, 1);
    EXPECT_EQ(view.offered[0].MaxPage, 4);
    EXPECT_EQ(view.offered[0].FromPage, 1);
    EXPECT_EQ(view.offered[0].ToPage, 4);
    EXPECT_EQ(view.printed, c.printed);
  }
}

TEST_F(PreviewFormTest, CtrlKeysInTheViewsRunTheMenuCommands) {
  const struct {
    uint16_t key;
    bool ctrl;
    bool taken;
    int find_dialogs;
    size_t copies;
    size_t prints;
    int font_size;
  } cases[] = {
      {'F', true, true, 1, 0, 0, 9},      {'C', true, true, 0, 3, 0, 9},   {'P', true, true, 0, 0, 1, 9},
      {vkAdd, true, true, 0, 0, 0, 12},  {vkSubtract, true, true, 0, 0, 0, 6}, {'F', false, false, 0, 0, 0, 9},
      {'A', true, false, 0, 0, 0, 9},    {'+', true, false, 0, 0, 0, 9},
  };
  Open({{"A", "<a/>"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    view.find_dialogs = 0;
    view.ops.clear();
    view.offered.clear();
    view.font_size[TControl::hv_XML] = 9;
    EXPECT_EQ(form->hv_KeyDown(TControl::hv_XML, c.key, c.ctrl), c.taken);
    EXPECT_EQ(view.find_dialogs, c.find_dialogs);
    EXPECT_EQ(view.ops.size(), c.copies);
    EXPECT_EQ(view.offered.size(), c.prints);
    EXPECT_EQ(view.font_size[TControl::hv_XML], c.font_size);
  }
}

// Saving works on real files in a folder of the test, with the registry hive of the environment.
class SaveXmlTest : public PreviewFormTest {
 protected:
  std::string LastPath() const {
    // The folder the next save proposal starts in, kept under the current user's registry key.
    return platform::Registry(platform::RegistryRoot::CurrentUser).ReadString(kXMLSaveKey, kXMLSaveLastPath);
  }
  void SetLastPath(const std::string& path) {
    platform::Registry(platform::RegistryRoot::CurrentUser).WriteString(kXMLSaveKey, kXMLSaveLastPath, path);
  }
  std::string Folder() const { return out.path().string() + "/"; }

  testsupport::TempDir out;
};

TEST_F(SaveXmlTest, TheSaveMenuOpensAtTheCursorAndOffersAllOnlyForSeveralEntries) {
  ui->SetCursorPosition({40, 55});
  Open({{"A", "<a/>"}, {"B", "<b/>", false, true}});
  // The accepted entry B is not listed, so one entry is listed and Save all stays disabled.
  ASSERT_EQ(view.entries.size(), 1u);
  form->Click(TControl::b_SaveXML);
  ASSERT_EQ(view.popups.size(), 1u);
  EXPECT_EQ(view.popups[0].x, 40);
  EXPECT_EQ(view.popups[0].y, 55);
  form->pm_SaveXMLPopup();
  EXPECT_TRUE(view.menu_enabled[TMenuItem::pm_SaveSelectedXML]);
  EXPECT_FALSE(view.menu_enabled[TMenuItem::pm_SaveAllXMLs]);
  form->Click(TMenuItem::pm_SaveAllXMLs);
  // The disabled Save all command asks for no folder.
  EXPECT_TRUE(view.folder_requests.empty());

  list.Clear();
  Open({{"A", "<a/>"}, {"B", "<b/>"}});
  form->pm_SaveXMLPopup();
  EXPECT_TRUE(view.menu_enabled[TMenuItem::pm_SaveAllXMLs]);
}

TEST_F(SaveXmlTest, TheSelectedDeclarationIsWrittenLineByLineWithItsOwnBytes) {
  SetLastPath(Folder());
  const std::string xml = "<?xml version=\"1.0\"?>\n<D a=\"\xC5\xBC\">\r\n  <E/>\r</D>";
  // The accepted first entry is unlisted, so the default selection falls on the second entry.
  Open({{"", "<skip/>", false, true}, {"PIT-37: 2023/24 \"k\xC3\xB3rekta\"", xml}});
  view.save_answer = Folder() + "wybrany.xml";
  form->Click(TMenuItem::pm_SaveSelectedXML);
  // The proposal is the last folder plus the title with ':', '/' and '"' replaced by '_' and
  // ".XML" added; the UTF-8 "ó" stays as it is.
  ASSERT_EQ(view.proposed_files, std::vector<std::string>{Folder() + "PIT-37_ 2023_24 _k\xC3\xB3rekta_.XML"});
  EXPECT_EQ(testsupport::ReadFile(Folder() + "wybrany.xml"),
            "<?xml version=\"1.0\"?>\r\n<D a=\"\xC5\xBC\">\r\n  <E/>\r\n</D>\r\n");
  EXPECT_EQ(LastPath(), Folder());
  EXPECT_EQ(ui->ShownFiles(), std::vector<std::string>{Folder() + "wybrany.xml"});
  EXPECT_TRUE(ui->Boxes().empty());

  // Into another folder: the proposal starts there next time.
  testsupport::TempDir other;
  view.save_answer = other / "x.XML";
  form->pm_SaveSelectedXMLClick();
  // The chosen file's folder becomes the stored last path, with a trailing '/'.
  EXPECT_EQ(LastPath(), other.path().string() + "/");
  form->pm_SaveSelectedXMLClick();
  EXPECT_EQ(view.proposed_files.back(), other.path().string() + "/PIT-37_ 2023_24 _k\xC3\xB3rekta_.XML");
}

TEST_F(SaveXmlTest, WithoutAFolderOrAChoiceNothingIsWritten) {
  Open({{"A", "<a/>"}});
  view.save_answer = std::nullopt;
  form->pm_SaveSelectedXMLClick();
  // With no stored folder the proposal is the bare file name.
  EXPECT_EQ(view.proposed_files, std::vector<std::string>{"A.XML"});
  // A cancelled dialog writes nothing, shows nothing and stores no folder.
  EXPECT_EQ(LastPath(), "");
  EXPECT_TRUE(ui->ShownFiles().empty());
  // No entry selected: not even the dialog.
  view.selected[TControl::lb_XML] = -1;
  form->pm_SaveSelectedXMLClick();
  EXPECT_EQ(view.proposed_files.size(), 1u);
}

TEST_F(SaveXmlTest, AFileThatCannotBeWrittenIsReportedAndTheFolderKept) {
  SetLastPath(Folder());
  Open({{"A", "<a/>"}});
  // The subfolder "brak" does not exist, so opening the file fails.
  view.save_answer = Folder() + "brak/A.XML";
  form->pm_SaveSelectedXMLClick();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_TRUE(Contains(ui->Boxes()[0].text, Folder() + "brak/A.XML")) << ui->Boxes()[0].text;
  EXPECT_EQ(ui->Boxes()[0].caption, "UWAGA!");
  EXPECT_EQ(ui->Boxes()[0].flags, mb::kOk | mb::kIconError);
  // A failed save keeps the previous folder.
  EXPECT_EQ(LastPath(), Folder());
  EXPECT_TRUE(ui->ShownFiles().empty());
}

TEST_F(SaveXmlTest, AnExistingFileKeepsItsModeOrIsLeftWholeWhenItMayNotBeWritten) {
  const struct {
    const char* name;
    mode_t mode;
    bool written;
  } cases[] = {
      {"a file of the user's: replaced, with its mode", 0640, true},
      {"a read-only file: refused and left whole", 0444, false},
  };
  Open({{"A", "<nowy/>"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::ScopedScriptedUserInterface boxes;
    const std::string path = Folder() + "A.XML";
    std::filesystem::remove(path);
    testsupport::WriteFile(path, "<stary/>\r\n");
    // A read-only file must be refused rather than replaced.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    view.save_answer = path;
    form->pm_SaveSelectedXMLClick();
    EXPECT_EQ(testsupport::ReadFile(path), c.written ? "<nowy/>\r\n" : "<stary/>\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Either way the file keeps the mode it had before the save.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(boxes->Boxes().size(), c.written ? 0u : 1u);
    // Only A.XML is left in the folder, whether the save succeeded or was refused.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
  }
}

TEST_F(SaveXmlTest, AllEntriesAreWrittenUnderTheirOwnNames) {
  // Stored without a trailing '/'; the folder dialog receives it with one.
  SetLastPath("/start/here");
  // The accepted entry is not written. The untitled entry is named "XML " plus its 1-based
  // position in the whole list, here 3.
  Open({{"Przyjęta", "<p/>", false, true}, {"A/B", "<a/>"}, {"", "<drugi/>"}, {"A:B", "<ab/>"}});
  view.folder_answer = out.path().string();
  form->pm_SaveAllXMLsClick();
  ASSERT_EQ(view.folder_requests.size(), 1u);
  EXPECT_EQ(view.folder_requests[0].first, "Wybierz folder dla plików XML");
  EXPECT_EQ(view.folder_requests[0].second, "/start/here/");
  // The chosen folder becomes the new last path.
  EXPECT_EQ(LastPath(), Folder());
  // Both "A/B" and "A:B" give A_B.XML; the later one wins.
  EXPECT_EQ(testsupport::ReadFile(Folder() + "A_B.XML"), "<ab/>\r\n");
  EXPECT_EQ(testsupport::ReadFile(Folder() + "XML 3.XML"), "<drugi/>\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2);
  // Only the last file written is shown.
  EXPECT_EQ(ui->ShownFiles(), std::vector<std::string>{Folder() + "A_B.XML"});
  EXPECT_TRUE(ui->Boxes().empty());

  view.folder_answer = std::nullopt;
  form->pm_SaveAllXMLsClick();
  // Cancelling the folder dialog writes and shows nothing more.
  EXPECT_EQ(ui->ShownFiles().size(), 1u);
}

TEST_F(SaveXmlTest, AFailedFileAsksWhetherToGoOn) {
  const struct {
    const char* name;
    const char* blocked;  // the entry whose file cannot be written
    std::vector<int> answers;
    std::vector<std::string> written;
    uint32_t flags;
    bool shown;
  } cases[] = {
      {"yes: the third is written", "2", {mb::kIdYes}, {"1", "3"}, mb::kYesNo | mb::kIconQuestion, true},
      {"no: the command ends", "2", {mb::kIdNo}, {"1"}, mb::kYesNo | mb::kIconQuestion, false},
      {"the last one: an error box", "3", {}, {"1", "2"}, mb::kOk | mb::kIconError, true},
  };
  Open({{"1", "<a/>"}, {"2", "<b/>"}, {"3", "<c/>"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir folder;
    // A folder in the file's place cannot be opened as a file.
    std::filesystem::create_directory(folder / (std::string(c.blocked) + ".XML"));
    platform::testing::ScopedScriptedUserInterface boxes;
    for (int a : c.answers) boxes->Answer(a);
    view.folder_answer = folder.path().string();
    form->pm_SaveAllXMLsClick();
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const std::string text = boxes->Boxes()[0].text;
    EXPECT_TRUE(Contains(text, folder / (std::string(c.blocked) + ".XML"))) << text;
    // The Yes/No question is added only when entries remain after the failed one; a failure on the
    // last entry gets a plain error box.
    EXPECT_EQ(Contains(text, "\n\nCzy kontynuować zapis kolejnych plików?"), (c.flags & mb::kYesNo) != 0) << text;
    EXPECT_EQ(boxes->Boxes()[0].caption, "UWAGA!");
    EXPECT_EQ(boxes->Boxes()[0].flags, c.flags);
    for (const std::string& n : c.written) EXPECT_TRUE(std::filesystem::is_regular_file(folder / (n + ".XML"))) << n;
    // Each folder holds the written files plus the blocking folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}),
              static_cast<long>(c.written.size()) + 1);
    EXPECT_EQ(boxes->ShownFiles(),
              c.shown ? std::vector<std::string>{folder / "3.XML"} : std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// The XML and signed-data pages of a large declaration are put together on a worker: the window
// goes on at once and the page comes through its messages. A page asked for and then replaced by
// one shown at once is dropped when it comes.
TEST_F(PreviewFormTest, PagesOfALargeDeclarationArePutTogetherOnAWorker) {
  // A body of 100 KiB, so that the pages of this declaration come from a worker while entry B's
  // pages show at once.
  const std::string large = "<a>\n" + std::string(100 * 1024, 'x') + "\n</a>";
  Open({{"A", large, true}, {"B", "<b/>", true}});
  // Asks for the large page (entry 0), then the small one, then the large one again: the first
  // large page is dropped, so the view loads twice, and ends with the large page.
  const auto check = [&](TControl viewer, const std::function<void(int entry)>& choose, const std::string& large_page,
                         const std::string& small_page) {
    SCOPED_TRACE(viewer == TControl::hv_XML ? "hv_XML" : "hv_SignedData");
    // Counts from the loads made before this view's check, since the second check runs on the same
    // form.
    const int loads = view.loads[viewer];
    choose(0);
    EXPECT_EQ(view.loads[viewer], loads) << "the window waited for the large page";
    choose(1);
    EXPECT_EQ(view.shown[viewer], small_page) << "a small page shows at once";
    choose(0);
    EXPECT_TRUE(dispatcher.runUntil([&] { return view.shown[viewer] == large_page; }, 30s));
    // Keeps pumping for 300 ms with a condition that never holds, giving a late page from the
    // first request time to arrive and be counted.
    dispatcher.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(view.loads[viewer], loads + 2) << "the dropped page was shown";
    EXPECT_EQ(view.shown[viewer], large_page);
  };
  view.tab = tabHTML;
  check(TControl::hv_XML, [&](int entry) { SelectXml(entry); }, BuildXmlPreviewPage(&list, 0),
        BuildXmlPreviewPage(&list, 1));

  // Entry B is selected before signing, so the signed page opens on the small declaration.
  view.selected[TControl::lb_XML] = 1;
  form->b_SignClick();
  ASSERT_EQ(form->ActivePage(), TWizardPage::ts_SignedData);
  // Signed data is set after the switch, so only entry A's signed page becomes large; its heading
  // then says the data were signed and Base64 encoded.
  list.GetItems(0)->FSignedData = large;
  const std::string signed_page = BuildSignedPreviewPage(&list, 0);
  EXPECT_TRUE(Contains(signed_page, "<h2>A - Podpisano i zakodowano xBase64</h2>"));
  check(TControl::hv_SignedData,
        [&](int entry) {
          view.selected[TControl::lb_SignedData] = entry;
          form->lb_SignedDataClick();
        },
        signed_page, BuildSignedPreviewPage(&list, 1));
}

}  // namespace

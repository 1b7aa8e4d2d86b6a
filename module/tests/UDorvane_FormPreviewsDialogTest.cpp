// The previews and document commands of the wizard's widgets under the offscreen platform, with
// the views on the web engine: the popup menus, the views' settings, the Ctrl keys in the views,
// find, zoom, copy, select all and printing into a PDF file on both views, the save dialog and the
// folder picker scripted through the window's dialog runner, the form rendered behind the
// "Formularz" tab and laid out as a browser lays it out, a window that never waits on the forms,
// a large XML page replaced while it loads and never shown, and pages that can neither run a
// script nor reach anything.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <netdb.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "module/UDorvane_FormDialog.h"
#include "module/UDorvane_HtmlView.h"
#include "module/tests/HtmlViewTestSupport.h"
#include "platform/Registry.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"
#include "tests/support/LocalServers.h"

namespace {

using htmlviewtest::PageText;
using htmlviewtest::Script;
using htmlviewtest::ShowsNewPage;
using htmlviewtest::ShowsSeenPage;


// A declaration long enough for several printed pages.
std::string LongDeclaration() {
  std::string xml = "<Deklaracja>";
  for (int i = 0; i < 150; ++i) xml += "<Pozycja nr=\"" + std::to_string(i) + "\">Wartość pozycji</Pozycja>";
  return xml + "</Deklaracja>";
}

// The pages of a PDF file.
int PdfPages(const std::string& path) {
  const std::string pdf = testsupport::ReadFile(path);
  int pages = 0;
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  }
  return pages;
}

class PreviewDialogTest : public platform::qt::testing::QtApplicationTest {
 protected:
  struct Decl {
    std::string title;
    std::string xml;
    std::string signed_data = "<Podpisane>tekst podpisany</Podpisane>";
  };

  void Open(const std::vector<Decl>& decls) {
    for (size_t i = 0; i < decls.size(); ++i) {
      auto data = std::make_shared<TXMLData>();
      data->FRefIdTemp = "?t" + std::to_string(i);
      data->FTitle = decls[i].title;
      data->FXML = decls[i].xml;
      data->FSignedData = decls[i].signed_data;
      data->FWhenSending = true;
      list.Add(std::move(data));
    }
    dialog = std::make_unique<TDorvane_FormDialog>(dispatcher);
    dialog->Form().SetXMLDataList(&list);
    dialog->Form().SetSWNParam(7);
    dialog->SetDialogRunner([this](QDialog& d) {
      ++dialogs_run;
      return runner ? runner(d) : static_cast<int>(QDialog::Rejected);
    });
    dialog->show();
    Settle();
  }

  template <class T = QWidget>
  T* Find(const char* name) const {
    return dialog->findChild<T*>(name);
  }
  THtmlView* Viewer(const char* name) const { return Find<THtmlView>(name); }

  // Page 2, with the signed data of the first declaration.
  void GoToSignedPage() {
    QTest::mouseClick(Find("b_Sign"), Qt::LeftButton);
    Settle();
    ASSERT_EQ(dialog->Form().ActivePage(), TWizardPage::ts_SignedData);
  }

  void KeyInView(THtmlView* view, Qt::Key key, Qt::KeyboardModifiers mods) {
    view->setFocus();
    QTest::keyClick(view, key, mods);
    Settle();
  }

  // The text the view has selected, once the engine has told it.
  QString WaitForSelection(THtmlView* view, const QString& wanted) {
    RunUntil([&] { return view->selectedText() == wanted; }, 10000);
    return view->selectedText();
  }

  rendertest::RenderEnvironment env;
  rendertest::FormServer server;
  TXMLDataList list;
  platform::qt::QtDispatcher dispatcher;
  platform::testing::ScopedScriptedUserInterface ui;
  std::function<int(QDialog&)> runner;
  int dialogs_run = 0;
  std::unique_ptr<TDorvane_FormDialog> dialog;
};

TEST_F(PreviewDialogTest, MenusHoldTheirItemsInOrderWithCaptionsAndShortcuts) {
  Open({{"A", "<a/>"}});
  const struct {
    const char* name;
    const char* caption;
    QKeySequence shortcut;
  } view_items[] = {
      {"Powiksz1", "Powiększ         Ctrl+\"+\"", {}},
      {"Pomniejsz1", "Pomniejsz       Ctrl+\"-\"", {}},
      {"N2", "", {}},
      {"Kopiuj1", "Kopiuj", QKeySequence("Ctrl+C")},
      {"Szukaj1", "Szukaj", QKeySequence("Ctrl+F")},
      {"N1", "", {}},
      {"Drukuj1", "Drukuj", QKeySequence("Ctrl+P")},
  };
  const QList<QAction*> actions = Find<QMenu>("pmHTMLView")->actions();
  ASSERT_EQ(actions.size(), 7);
  for (int i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(view_items[i].name);
    EXPECT_EQ(actions[i]->objectName(), view_items[i].name);
    EXPECT_EQ(actions[i]->text().toStdString(), view_items[i].caption);
    EXPECT_EQ(actions[i]->shortcut(), view_items[i].shortcut);
    EXPECT_EQ(actions[i]->isSeparator(), view_items[i].name[0] == 'N');
  }
  const QList<QAction*> save = Find<QMenu>("pm_SaveXML")->actions();
  ASSERT_EQ(save.size(), 2);
  EXPECT_EQ(save[0]->objectName(), "pm_SaveSelectedXML");
  EXPECT_EQ(save[0]->text().toStdString(), "Wybrany XML");
  EXPECT_EQ(save[1]->objectName(), "pm_SaveAllXMLs");
  EXPECT_EQ(save[1]->text().toStdString(), "Wszystkie XML-e");
}

TEST_F(PreviewDialogTest, TheViewsTakeTheirFontsAndShowNoPicturesAndRunNoScripts) {
  Open({{"A", "<a/>"}});
  for (const auto& [name, family] : {std::pair{"hv_XML", "Arial"}, {"hv_SignedData", "Courier New"}}) {
    SCOPED_TRACE(name);
    THtmlView* view = Viewer(name);
    QWebEngineSettings* s = view->page()->settings();
    EXPECT_EQ(s->fontFamily(QWebEngineSettings::StandardFont), family);
    EXPECT_EQ(s->fontFamily(QWebEngineSettings::FixedFont), "Courier New");
    // 9 points are 12 CSS pixels.
    EXPECT_EQ(s->fontSize(QWebEngineSettings::DefaultFontSize), 12);
    EXPECT_EQ(s->fontSize(QWebEngineSettings::DefaultFixedFontSize), 12);
    EXPECT_EQ(view->DefFontSize(), 9);
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);
    for (const auto off : {QWebEngineSettings::AutoLoadImages, QWebEngineSettings::JavascriptEnabled,
                           QWebEngineSettings::PluginsEnabled, QWebEngineSettings::LocalStorageEnabled}) {
      EXPECT_FALSE(s->testAttribute(off)) << off;
    }
    EXPECT_TRUE(view->page()->profile()->isOffTheRecord());
    EXPECT_NE(view->page()->profile(), QWebEngineProfile::defaultProfile());
    EXPECT_EQ(view->page()->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
  }
  EXPECT_NE(Viewer("hv_XML")->page()->profile(), Viewer("hv_SignedData")->page()->profile());
}

TEST_F(PreviewDialogTest, CtrlKeysInAViewZoomCopyAndFind) {
  Open({{"A", "<Deklaracja>tekst</Deklaracja>"}});
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "tekst"));
  KeyInView(view, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(view->DefFontSize(), 12);
  EXPECT_DOUBLE_EQ(view->zoomFactor(), 12.0 / 9.0);
  // Each step builds the page anew.
  ASSERT_TRUE(ShowsNewPage(view, "tekst"));
  KeyInView(view, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  ASSERT_TRUE(ShowsNewPage(view, "tekst"));
  KeyInView(view, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  ASSERT_TRUE(ShowsNewPage(view, "tekst"));
  EXPECT_EQ(view->DefFontSize(), 6);
  EXPECT_DOUBLE_EQ(view->zoomFactor(), 6.0 / 9.0);
  // The plus key of the main keyboard is not the keypad's.
  KeyInView(view, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(view->DefFontSize(), 6);
  // The page built anew at the new size keeps it.
  EXPECT_TRUE(RunUntil([&] { return std::abs(Script(view, "window.devicePixelRatio").toDouble() - 6.0 / 9.0) < 0.01; },
                       10000));

  QApplication::clipboard()->clear();
  KeyInView(view, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(RunUntil([] { return QApplication::clipboard()->text().contains("tekst"); }, 10000));
  EXPECT_TRUE(QApplication::clipboard()->text().contains("Dane XML przed podpisaniem:"));
  EXPECT_TRUE(Script(view, "window.getSelection().isCollapsed").toBool()) << "nothing stays selected";

  KeyInView(view, Qt::Key_F, Qt::ControlModifier);
  auto* find = Find<QDialog>("FindDialog1");
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(find->isVisible());
  EXPECT_FALSE(find->isModal());

  // On the "Formularz" tab the zoom keys do nothing.
  Find<QTabBar>("TabControl1")->setCurrentIndex(1);
  Settle();
  EXPECT_FALSE(dialog->MenuAction(TMenuItem::Powiksz1)->isEnabled());
  KeyInView(view, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(view->DefFontSize(), 6);
}

TEST_F(PreviewDialogTest, TheFindDialogFindsForwardAndReportsAMiss) {
  Open({{"A", "<Deklaracja><Kod>Tekst</Kod><Opis>tekst</Opis></Deklaracja>"}});
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "tekst"));
  dialog->MenuAction(TMenuItem::Szukaj1)->trigger();
  Settle();
  auto* text = Find<QLineEdit>("FindText");
  auto* next = Find<QPushButton>("FindNext");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(Find("WholeWord")->isHidden());
  EXPECT_FALSE(Find("WholeWord")->isEnabled());
  EXPECT_TRUE(Find<QAbstractButton>("Down")->isChecked());
  text->setText("tekst");
  Find<QCheckBox>("MatchCase")->setChecked(true);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(WaitForSelection(view, "tekst"), "tekst");
  // Forward only: the next find from there has no further match.
  QTest::mouseClick(next, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return !ui->Boxes().empty(); }, 10000));
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie znaleziono tekstu tekst!");
  EXPECT_EQ(ui->Boxes()[0].caption, "Informacja");
  EXPECT_EQ(view->selectedText(), "tekst") << "the match stays selected";
  EXPECT_TRUE(Find("FindDialog1")->isVisible()) << "the dialog stays open between finds";
  // Without the case, and with nothing selected: the search starts at the top, where "Tekst" is.
  view->ClearSelection();
  Find<QCheckBox>("MatchCase")->setChecked(false);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(WaitForSelection(view, "Tekst"), "Tekst");
  EXPECT_EQ(ui->Boxes().size(), 1u);
}

TEST_F(PreviewDialogTest, FindAfterCopyingWithoutASelectionFindsTextOnThePage) {
  Open({{"A", "<Deklaracja><Kod>pierwszy</Kod><Opis>drugi</Opis></Deklaracja>"}});
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "pierwszy"));
  QApplication::clipboard()->clear();
  dialog->MenuAction(TMenuItem::Kopiuj1)->trigger();
  ASSERT_TRUE(RunUntil([] { return QApplication::clipboard()->text().contains("drugi"); }, 10000));
  EXPECT_TRUE(Script(view, "window.getSelection().isCollapsed").toBool()) << "nothing stays selected";
  dialog->MenuAction(TMenuItem::Szukaj1)->trigger();
  Settle();
  Find<QLineEdit>("FindText")->setText("pierwszy");
  QTest::mouseClick(Find<QPushButton>("FindNext"), Qt::LeftButton);
  EXPECT_EQ(WaitForSelection(view, "pierwszy"), "pierwszy");
  EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(PreviewDialogTest, FindZoomCopySelectAllAndPrintWorkOnBothViews) {
  testsupport::TempDir out;
  Open({{"A", LongDeclaration(), "<Podpisane>" + std::string(30000, 'x') + " znak szukany</Podpisane>"}});
  const struct {
    const char* view;
    const char* text;  // shown on the page once it is there
    const char* sought;
  } cases[] = {{"hv_XML", "pozycji", "pozycji"}, {"hv_SignedData", "szukany", "szukany"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    if (std::string(c.view) == "hv_SignedData") GoToSignedPage();
    THtmlView* view = Viewer(c.view);
    ASSERT_TRUE(ShowsNewPage(view, c.text));

    dialog->MenuAction(TMenuItem::Powiksz1)->trigger();
    EXPECT_EQ(view->DefFontSize(), 12);
    ASSERT_TRUE(ShowsNewPage(view, c.text));
    EXPECT_TRUE(RunUntil(
        [&] { return std::abs(Script(view, "window.devicePixelRatio").toDouble() - 12.0 / 9.0) < 0.01; }, 10000));
    dialog->MenuAction(TMenuItem::Pomniejsz1)->trigger();
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);
    ASSERT_TRUE(ShowsNewPage(view, c.text));

    dialog->MenuAction(TMenuItem::Szukaj1)->trigger();
    Settle();
    Find<QLineEdit>("FindText")->setText(c.sought);
    Find<QCheckBox>("MatchCase")->setChecked(true);
    QTest::mouseClick(Find<QPushButton>("FindNext"), Qt::LeftButton);
    EXPECT_EQ(WaitForSelection(view, c.sought), c.sought);
    Find<QDialog>("FindDialog1")->close();

    // With a selection, "Kopiuj" copies just that.
    QApplication::clipboard()->clear();
    dialog->MenuAction(TMenuItem::Kopiuj1)->trigger();
    EXPECT_TRUE(RunUntil([&] { return QApplication::clipboard()->text() == c.sought; }, 10000))
        << QApplication::clipboard()->text().left(100).toStdString();

    view->SelectAll();
    ASSERT_TRUE(RunUntil([&] { return view->selectedText().contains(c.text); }, 10000));
    EXPECT_EQ(view->SelLength(), view->selectedText().size());

    const std::string pdf = out / (std::string(c.view) + ".pdf");
    int offered_max = 0;
    runner = [&](QDialog& d) {
      auto* print = qobject_cast<QPrintDialog*>(&d);
      if (print == nullptr) return static_cast<int>(QDialog::Rejected);
      offered_max = print->maxPage();
      print->printer()->setOutputFormat(QPrinter::PdfFormat);
      print->printer()->setOutputFileName(QString::fromStdString(pdf));
      return static_cast<int>(QDialog::Accepted);
    };
    dialog->MenuAction(TMenuItem::Drukuj1)->trigger();
    ASSERT_TRUE(RunUntil([&] { return offered_max > 0 && !view->Printing(); }, 30000));
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(PdfPages(pdf), offered_max);
    EXPECT_GT(offered_max, 1);
    runner = nullptr;
  }
}

TEST_F(PreviewDialogTest, PrintingGoesToThePrinterThePrintDialogChoseWithTheEnginesPageCount) {
  testsupport::TempDir out;
  Open({{"A", LongDeclaration()}});
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "pozycji"));
  const struct {
    const char* name;
    bool accept;
    std::optional<std::pair<int, int>> range;
  } cases[] = {{"confirmed as it opens", true, std::nullopt}, {"page 2 only", true, std::pair{2, 2}},
               {"cancelled", false, std::nullopt}};
  int all_pages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = out / (std::string(c.name) + ".pdf");
    int offered_max = 0;
    QMarginsF margins;
    runner = [&](QDialog& d) {
      auto* print = qobject_cast<QPrintDialog*>(&d);
      if (print == nullptr) return static_cast<int>(QDialog::Rejected);
      EXPECT_EQ(print->objectName(), "PrintDialog1");
      EXPECT_EQ(print->minPage(), 1);
      offered_max = print->maxPage();
      EXPECT_EQ(print->printer()->printRange(), QPrinter::AllPages);
      EXPECT_EQ(print->printer()->fromPage(), 1);
      EXPECT_EQ(print->printer()->toPage(), offered_max);
      margins = print->printer()->pageLayout().margins(QPageLayout::Millimeter);
      print->printer()->setOutputFormat(QPrinter::PdfFormat);
      print->printer()->setOutputFileName(QString::fromStdString(pdf));
      if (c.range) {
        print->printer()->setPrintRange(QPrinter::PageRange);
        print->printer()->setFromTo(c.range->first, c.range->second);
      }
      return static_cast<int>(c.accept ? QDialog::Accepted : QDialog::Rejected);
    };
    KeyInView(view, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(RunUntil([&] { return offered_max > 0 && !view->Printing(); }, 30000));
    EXPECT_GT(offered_max, 1);
    EXPECT_EQ(margins, QMarginsF(20, 20, 20, 20));
    if (!c.accept) {
      EXPECT_FALSE(std::filesystem::exists(pdf));
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(pdf));
    if (!c.range) {
      all_pages = PdfPages(pdf);
      EXPECT_EQ(all_pages, offered_max);
    } else {
      EXPECT_EQ(PdfPages(pdf), 1);
    }
  }
  EXPECT_GT(all_pages, 1);
}

TEST_F(PreviewDialogTest, SaveDialogProposesTheEntrysNameAndWritesTheChosenFile) {
  testsupport::TempDir out;
  const std::string folder = out.path().string() + "/";
  platform::Registry(platform::RegistryRoot::CurrentUser).WriteString(kXMLSaveKey, kXMLSaveLastPath, folder);
  Open({{"PIT/37", "<a>\n<b/></a>"}});
  runner = [&](QDialog& d) {
    auto* files = qobject_cast<QFileDialog*>(&d);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    EXPECT_EQ(files->objectName(), "SaveDialog1");
    EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(files->defaultSuffix(), "XML");
    EXPECT_EQ(files->nameFilters(), (QStringList{"Plik XML (*.XML)", "Plik tekstowy (*.txt)", "Wszystkie (*)"}));
    EXPECT_FALSE(files->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(files->directory().absolutePath().toStdString(), out.path().string());
    EXPECT_EQ(files->selectedFiles().value(0).toStdString(), folder + "PIT_37.XML");
    // The user types a name without an extension.
    files->selectFile("zapisany");
    return static_cast<int>(QDialog::Accepted);
  };
  dialog->MenuAction(TMenuItem::pm_SaveSelectedXML)->trigger();
  Settle();
  EXPECT_EQ(dialogs_run, 1);
  EXPECT_EQ(testsupport::ReadFile(folder + "zapisany.XML"), "<a>\r\n<b/></a>\r\n");
  EXPECT_EQ(ui->ShownFiles(), std::vector<std::string>{folder + "zapisany.XML"});
}

TEST_F(PreviewDialogTest, TheSaveMenuComesFromTheButtonAndTheFolderPickerSavesAll) {
  testsupport::TempDir start;
  testsupport::TempDir out;
  platform::Registry(platform::RegistryRoot::CurrentUser)
      .WriteString(kXMLSaveKey, kXMLSaveLastPath, start.path().string());
  Open({{"A", "<a/>"}, {"B", "<b/>"}});
  QTest::mouseClick(Find("b_SaveXML"), Qt::LeftButton);
  Settle();
  auto* menu = Find<QMenu>("pm_SaveXML");
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(dialog->MenuAction(TMenuItem::pm_SaveAllXMLs)->isEnabled());
  menu->close();
  runner = [&](QDialog& d) {
    auto* files = qobject_cast<QFileDialog*>(&d);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    EXPECT_EQ(files->windowTitle().toStdString(), "Wybierz folder dla plików XML");
    EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(files->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(files->directory().absolutePath().toStdString(), start.path().string());
    files->setDirectory(QString::fromStdString(out.path().string()));
    return static_cast<int>(QDialog::Accepted);
  };
  dialog->MenuAction(TMenuItem::pm_SaveAllXMLs)->trigger();
  Settle();
  EXPECT_EQ(testsupport::ReadFile(out / "A.XML"), "<a/>\r\n");
  EXPECT_EQ(testsupport::ReadFile(out / "B.XML"), "<b/>\r\n");
  EXPECT_EQ(platform::Registry(platform::RegistryRoot::CurrentUser).ReadString(kXMLSaveKey, kXMLSaveLastPath),
            out.path().string() + "/");
}

TEST_F(PreviewDialogTest, TheFormularzTabShowsTheFormOnceItIsRendered) {
  Open({{"PCC-3", server.Declaration("pcc3-6_case.xml")}});
  auto* tabs = Find<QTabBar>("TabControl1");
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(ShowsNewPage(Viewer("hv_XML"), "KRZYSZTOF")) << PageText(Viewer("hv_XML")).left(300).toStdString();
  tabs->setCurrentIndex(0);
  EXPECT_TRUE(ShowsNewPage(Viewer("hv_XML"), "Dane XML przed podpisaniem:"));
}

// Where the boxes of the rendered PCC-3 form lie, read from the page as the engine laid it out.
TEST_F(PreviewDialogTest, ThePcc3FormIsLaidOutAsABrowserLaysItOut) {
  Open({{"PCC-3", server.Declaration("pcc3-6_case.xml")}});
  Find<QTabBar>("TabControl1")->setCurrentIndex(1);
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "KRZYSZTOF"));
  const QString script = QStringLiteral(R"((function () {
    const box = (e) => { const r = e.getBoundingClientRect(); return {top: r.top, bottom: r.bottom, left: r.left, right: r.right}; };
    const field = (n) => {
      for (const d of document.querySelectorAll('div.opisrubryki')) {
        if (d.textContent.trim() === n + '.') return box(d.closest('td'));
      }
      return null;
    };
    const label = (text) => {
      for (const td of document.querySelectorAll('td')) {
        if (td.textContent.trim().startsWith(text) && !td.querySelector('td')) return box(td);
      }
      return null;
    };
    return JSON.stringify({
      f24: field(24), f25: field(25), f28: field(28),
      sale: label('Umowa sprzedaży'), exchange: label('Umowa zamiany'),
      headings: Array.from(document.querySelectorAll('h2.tytul-sekcja-blok')).map((h) => ({text: h.textContent.trim(), box: box(h)}))
    });
  })())");
  const QJsonObject layout = QJsonDocument::fromJson(Script(view, script).toString().toUtf8()).object();
  ASSERT_FALSE(layout.isEmpty());
  const auto edge = [&](const char* what, const char* side) { return layout[what].toObject()[side].toDouble(); };
  for (const char* what : {"f24", "f25", "f28", "sale", "exchange"}) {
    ASSERT_TRUE(layout[what].isObject()) << what;
  }
  // Field 24 in the row of "Umowa sprzedaży", right of it and left of field 25, in the same row.
  EXPECT_NEAR(edge("f24", "top"), edge("sale", "top"), 2);
  EXPECT_GE(edge("f24", "left"), edge("sale", "right") - 1);
  EXPECT_LE(edge("f24", "right"), edge("f25", "left") + 1);
  EXPECT_NEAR(edge("f25", "top"), edge("f24", "top"), 2);
  // Field 28 in the row of "Umowa zamiany", below the first row.
  EXPECT_NEAR(edge("f28", "top"), edge("exchange", "top"), 2);
  EXPECT_GE(edge("f28", "left"), edge("exchange", "right") - 1);
  EXPECT_GT(edge("f28", "top"), edge("f24", "bottom") - 1);
  // Each column is wide enough for a word: the description column holds "Umowa zamiany" on a line.
  EXPECT_GT(edge("exchange", "right") - edge("exchange", "left"), 100);
  // The section headings A to H in document order, one above the other.
  const QJsonArray headings = layout["headings"].toArray();
  ASSERT_EQ(headings.size(), 8);
  for (qsizetype i = 0; i < headings.size(); ++i) {
    const QJsonObject h = headings[i].toObject();
    EXPECT_TRUE(h["text"].toString().startsWith(QString(QChar(static_cast<char16_t>(u'A' + i))) + ".")) << h["text"].toString().toStdString();
    if (i == 0) continue;
    const QJsonObject before = headings[i - 1].toObject()["box"].toObject();
    EXPECT_GE(h["box"].toObject()["top"].toDouble(), before["bottom"].toDouble()) << i;
  }
}

// How late the window thread's own work may make a beat: 100 ms. Under AddressSanitizer, whose
// allocator serves the engine's many allocations on that thread, its pauses reach several hundred
// ms on a crowded machine, so there the bound is one second, which still catches a window that lays a
// form out on its own thread (8 s and more); scripts/test runs this test from a build without the
// sanitizers too, with the bound of 100 ms.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMaxMissMs = 1000;
#else
constexpr double kMaxMissMs = 100;
#endif

// The window thread stays free while a form is laid out and shown, and while the tab changes: a
// timer's beat on it is never late by more than kMaxMissMs for work of the thread itself.
TEST_F(PreviewDialogTest, TheWindowNeverWaitsWhileTheFormsAreShown) {
  const std::string pcc3 = server.Declaration("pcc3-6_case.xml");
  const std::string large = htmlviewtest::LargeDeclaration(pcc3);
  // The form of about 1 MB of declaration data, as the transform reports it (unvalidated: the
  // schema allows one taxpayer only).
  std::string form;
  {
    TXMLToHTML renderer(dispatcher);
    renderer.SetXML(large);
    bool done = false;
    renderer.SetOnEndTransform([&](const void*, const std::string& html, const std::string&, int) {
      form = html;
      done = true;
    });
    renderer.RunTransform();
    ASSERT_TRUE(RunUntil([&] { return done; }, 120000));
  }
  ASSERT_GT(form.size(), 1000000u);

  Open({{"PCC-3", pcc3}, {"Duża", large}});
  THtmlView* view = Viewer("hv_XML");
  auto* tabs = Find<QTabBar>("TabControl1");
  ASSERT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));
  // The engine's widget that draws the page: a new page must not swap it for another.
  const QPointer<QWidget> render = view->focusProxy();
  ASSERT_FALSE(render.isNull());
  htmlviewtest::Heartbeat beat;
  const auto check = [&](const char* what) {
    EXPECT_LT(beat.LongestOwnMissMs(), kMaxMissMs) << what << ": the window thread's own work made a beat that late";
    // Other programs on the machine may hold the thread back for a while, not longer.
    EXPECT_LT(beat.LongestGapMs(), 1500.0) << what;
    std::printf("%s: a beat came at most %.0f ms late, at most %.0f ms of it for the window thread's own work\n",
                what, beat.LongestGapMs(), beat.LongestOwnMissMs());
  };
  // The PCC-3 form and its XML, each shown whole.
  for (int i = 0; i < 3; ++i) {
    tabs->setCurrentIndex(tabFormularz);
    EXPECT_TRUE(ShowsNewPage(view, "KRZYSZTOF"));
    tabs->setCurrentIndex(tabHTML);
    EXPECT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));
  }
  check("the PCC-3 form");
  // The large declaration: rendered on a worker; the form tab shows the waiting text, then what
  // the rendering gave (the form, or the reasons it has none).
  beat.Restart();
  tabs->setCurrentIndex(tabFormularz);
  Find<QListWidget>("lb_XML")->setCurrentRow(1);
  EXPECT_TRUE(ShowsNewPage(view, "Proszę czekać"));
  ASSERT_TRUE(RunUntil([&] { return !dialog->Form().LastHTML().empty(); }, 120000));
  // The large form, as the transform reports it, and the tab switched back and forth while the
  // engine lays out the form and the declaration's XML page (of some 3 MB).
  dialog->Form().TransformEnded(nullptr, form, "", 0);
  for (int i = 0; i < 2; ++i) {
    RunUntil([] { return false; }, 2000);
    tabs->setCurrentIndex(tabHTML);
    RunUntil([] { return false; }, 2000);
    tabs->setCurrentIndex(tabFormularz);
  }
  // The form is cut at a million characters; its header band is enough.
  EXPECT_TRUE(ShowsNewPage(view, "PCC-3", 120000, false));
  check("the 1 MB declaration's form");
  EXPECT_TRUE(!render.isNull() && view->focusProxy() == render.data()) << "a page swapped the view's render widget";
}

// A request that replaces the XML page of a large declaration while that page is put together or
// loaded shows the newer page only. From the request of the large page on, the view shows the page
// before it until the newer one (the same small page, looking the same) is shown, and never the
// large one, not even for a frame, nor later; frames that show nothing are let pass. The window
// thread never waits meanwhile.
TEST_F(PreviewDialogTest, APageReplacedWhileALargePageLoadsIsTheOnlyOneShown) {
  const std::string pcc3 = server.Declaration("pcc3-6_case.xml");
  Open({{"Mała", pcc3}, {"Duża", htmlviewtest::LargeDeclaration(pcc3)}});
  THtmlView* view = Viewer("hv_XML");
  auto* entries = Find<QListWidget>("lb_XML");
  ASSERT_TRUE(ShowsNewPage(view, "Mała"));

  // What the engine does with the large page: asked for it (requests let through), and how far
  // its load has come. Kept for as long as the view may tell.
  struct Engine {
    int asked = 0;
    int progress = 0;
  };
  const auto engine = std::make_shared<Engine>();
  view->SetRequestObserver([engine](const QUrl&, bool allowed) { engine->asked += allowed ? 1 : 0; });
  QObject::connect(view, &QWebEngineView::loadProgress, view, [engine](int p) { engine->progress = p; });
  // The top of the view, with the headings that name the declaration; the scroll bar left out.
  const QRect top(0, 0, view->width() - 40, 160);
  std::vector<QImage> shown;
  htmlviewtest::FrameCopies copies(
      view, [&](const QImage& frame, double, double, double) { shown.push_back(frame.copy(top)); });
  const auto blank = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != image.pixel(0, 0)) return false;
      }
    }
    return true;
  };
  htmlviewtest::Heartbeat beat;

  struct Moment {
    const char* when;
    bool loading;  // the large page is loading when it is replaced
    std::function<bool(int asked_before)> replace_now;
  };
  const Moment moments[] = {
      {"while the page is put together", false, [](int) { return true; }},
      {"when the engine asks for the page", true, [&](int asked_before) { return engine->asked > asked_before; }},
      {"while the engine reads the page", true,
       [&](int asked_before) {
         return engine->asked > asked_before && engine->progress > 0 && engine->progress < 100;
       }},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.when);
    RunUntil([] { return false; }, 500);
    const QImage before = copies.CopyNow().copy(top);
    ASSERT_FALSE(blank(before));
    shown.clear();
    copies.Start();
    beat.Restart();
    const int asked_before = engine->asked;
    engine->progress = 0;
    entries->setCurrentRow(1);
    ASSERT_TRUE(RunUntil([&] { return m.replace_now(asked_before); }, 60000));
    const bool loading = view->page()->isLoading();
    entries->setCurrentRow(0);
    EXPECT_TRUE(loading || !m.loading) << "the large page had loaded before it was replaced";
    ASSERT_TRUE(ShowsNewPage(view, "Mała", 60000));
    // A late frame of the large page would come by now.
    RunUntil([] { return false; }, 1500);
    copies.Stop();
    EXPECT_TRUE(ShowsSeenPage(view));
    EXPECT_TRUE(copies.CopyNow().copy(top) == before) << "the newer page does not show";
    size_t others = 0;
    for (const QImage& frame : shown) others += frame == before || blank(frame) ? 0 : 1;
    EXPECT_EQ(others, 0u) << "of " << shown.size() << " frames, these showed another page";
    EXPECT_LT(beat.LongestOwnMissMs(), kMaxMissMs) << "the window thread's own work made a beat that late";
  }
}

// Pages that try to run scripts and reach a server get nothing from either view: no script runs
// and no connection is made; the only request let through is the page's own, for a small page and
// a large one. What the page names relative to its own address is refused too.
TEST_F(PreviewDialogTest, APageCanNeitherRunAScriptNorReachAnything) {
  testsupport::SilentServer listener;
  const std::string at = "http://127.0.0.1:" + std::to_string(listener.port());
  const std::string page =
      "<html><head><title>Strona</title>"
      "<link rel=\"stylesheet\" href=\"" + at + "/style.css\">"
      "<link rel=\"stylesheet\" href=\"styl.css\">"
      "<link rel=\"prefetch\" href=\"" + at + "/prefetch\">"
      "<link rel=\"icon\" href=\"" + at + "/favicon.ico\">"
      "<style>@import url(\"" + at + "/import.css\"); body { background: url(\"" + at + "/bg.png\"); }</style>"
      "<meta http-equiv=\"refresh\" content=\"1;url=" + at + "/refresh\">"
      "<script>document.title = 'ran'; new Image().src = '" + at + "/script';</script>"
      "<script src=\"" + at + "/script.js\"></script>"
      "</head><body onload=\"document.title = 'onload'\">"
      "<p id=\"marker\">Znacznik strony</p>"
      "<img src=\"" + at + "/img.png\" onerror=\"document.title = 'onerror'\">"
      "<iframe src=\"" + at + "/frame\"></iframe>"
      "<object data=\"" + at + "/object\"></object>"
      "<video src=\"" + at + "/video\" autoplay></video>"
      "<form action=\"" + at + "/form\" method=\"post\"><input name=\"a\" value=\"b\">"
      "<input type=\"submit\" id=\"send\"></form>"
      "<a id=\"link\" href=\"" + at + "/link\">odnośnik</a>"
      "<!-- ";
  const std::string end = " --></body></html>";
  Open({{"A", "<a/>"}});
  GoToSignedPage();
  for (const char* name : {"hv_XML", "hv_SignedData"}) {
    for (const size_t padding : {size_t{0}, size_t{300} * 1024}) {
      SCOPED_TRACE(std::string(name) + (padding == 0 ? ", a small page" : ", a large page"));
      THtmlView* view = Viewer(name);
      std::vector<std::pair<QUrl, bool>> requests;
      view->SetRequestObserver([&](const QUrl& url, bool allowed) { requests.emplace_back(url, allowed); });
      dialog->LoadFromString(name == std::string("hv_XML") ? TControl::hv_XML : TControl::hv_SignedData,
                             page + std::string(padding, 'x') + end);
      // Refused, its frame never ends loading, so the page stays "interactive".
      ASSERT_TRUE(ShowsNewPage(view, "Znacznik strony", 30000, false));
      EXPECT_EQ(view->PageUrl().scheme(), "dorvane-page");
      // As a user would: the form sent, the link followed.
      Script(view, "document.getElementById('send').click(); document.getElementById('link').click(); 1");
      RunUntil([] { return false; }, 2000);
      EXPECT_TRUE(ShowsSeenPage(view)) << "the page stays";
      EXPECT_EQ(Script(view, "document.title").toString(), "Strona") << "no script ran";
      EXPECT_EQ(Script(view, "document.images[0].complete && document.images[0].naturalWidth").toInt(), 0);
      view->SetRequestObserver(nullptr);
      for (const auto& [url, allowed] : requests) {
        EXPECT_EQ(allowed, url == view->PageUrl()) << url.toString().left(100).toStdString();
      }
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.second; }), 1);
      const QUrl relative = view->PageUrl().resolved(QUrl("styl.css"));
      EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.first == relative; }))
          << "the page's relative stylesheet was asked for, and refused";
    }
  }
  EXPECT_EQ(listener.Accepted(), 0) << "a connection reached the server";
}

// Where XML takes no markup (CDATA sections, comments, processing instructions) a schema-valid
// declaration can carry any text: tags written with character references, and "&" runs around
// tags. Neither view makes an element, a comment or a style of it; each shows the text as it is
// written there, references resolved.
TEST_F(PreviewDialogTest, NothingInADeclarationBecomesMarkupOnItsPages) {
  const struct {
    const char* xml;
    const char* shown;  // with each run of blanks as one
  } cases[] = {
      {"<P_23>x<![CDATA[&#60;b&#62;X&#60;/b&#62;]]>y</P_23>", "<P_23>x<![CDATA[<b>X</b>]]>y</P_23>"},
      {"<!--&#60;style&#62;td{visibility:hidden}&#60;/style&#62;-->", "<!--<style>td{visibility:hidden}</style>-->"},
      {"<?p &#x3c;i&#x3e;I&#x3c;/i&#x3e;?>", "<?p <i>I</i>?>"},
      {"<P_24><![CDATA[&<u>U</u>;]]></P_24>", "<P_24><![CDATA[&<u>U</u>;]]></P_24>"},
      {"<P_25><![CDATA[&#38;lt;s&#38;gt;&#62;]]></P_25>", "<P_25><![CDATA[&lt;s&gt;>]]></P_25>"},
      {"<!--&#60;meta http-equiv=\"x-dns-prefetch-control\" content=\"on\"&#62;"
       "&#60;a href=\"http://p83011643222.njan.example/\"&#62;N&#60;/a&#62;-->",
       "<!--<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">"
       "<a href=\"http://p83011643222.njan.example/\">N</a>-->"},
      {"<?q & <img src=\"x\"> &#65596;?>", "<?q & <img src=\"x\"> <?>"},
  };
  std::string xml = "<Deklaracja>";
  for (const auto& c : cases) xml += c.xml;
  xml += "</Deklaracja>";
  Open({{"A", xml, xml}});
  // The shaded cell's text with each run of blanks as one blank; whether the cell holds an element
  // other than a line break, whether the page holds a comment, a style sheet, a link or a hidden
  // cell.
  const QString probe = QStringLiteral(
      "(function () {"
      "  const cell = document.querySelector('table[bgcolor] td');"
      "  const comment = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT).nextNode();"
      "  return JSON.stringify({"
      "    text: cell.textContent.replace(/[\\u00a0 ]+/g, ' '),"
      "    elements: cell.querySelectorAll('*:not(br)').length,"
      "    comment: comment !== null,"
      "    sheets: document.styleSheets.length,"
      "    links: document.querySelectorAll('a[href]').length,"
      "    hidden: getComputedStyle(cell).visibility !== 'visible'"
      "  });"
      "})()");
  for (const char* name : {"hv_XML", "hv_SignedData"}) {
    SCOPED_TRACE(name);
    if (name == std::string("hv_SignedData")) GoToSignedPage();
    THtmlView* view = Viewer(name);
    ASSERT_TRUE(ShowsNewPage(view, "<b>X</b>")) << PageText(view).left(600).toStdString();
    const QJsonObject page = QJsonDocument::fromJson(Script(view, probe).toString().toUtf8()).object();
    const std::string text = page["text"].toString().toStdString();
    for (const auto& c : cases) EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown << "\nin: " << text;
    EXPECT_EQ(page["elements"].toInt(-1), 0);
    EXPECT_FALSE(page["comment"].toBool(true));
    EXPECT_EQ(page["sheets"].toInt(-1), 0);
    EXPECT_EQ(page["links"].toInt(-1), 0);
    EXPECT_FALSE(page["hidden"].toBool(true));
  }
}

// The renderer of the view dies while the form shows: the form is shown again within 5 s, by a new
// renderer. When that one dies too, the view stays empty and asks nothing; the next page shows,
// and its own renderer may end once again.
TEST_F(PreviewDialogTest, AViewWhoseRendererEndsLoadsItsPageAgainOnce) {
  Open({{"PCC-3", server.Declaration("pcc3-6_case.xml")}});
  auto* tabs = Find<QTabBar>("TabControl1");
  tabs->setCurrentIndex(1);
  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "KRZYSZTOF"));
  const auto end_renderer = [&] {
    const qint64 pid = view->page()->renderProcessPid();
    EXPECT_GT(pid, 0);
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
    return pid;
  };
  const qint64 first = end_renderer();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(ShowsNewPage(view, "KRZYSZTOF", 5000)) << "the form is shown again";
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_NE(view->page()->renderProcessPid(), first);

  end_renderer();
  EXPECT_FALSE(ShowsNewPage(view, "KRZYSZTOF", 3000)) << "loaded again once only";
  EXPECT_TRUE(ui->Boxes().empty());
  EXPECT_TRUE(dialog->isVisible());

  tabs->setCurrentIndex(0);
  ASSERT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));
  end_renderer();
  EXPECT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:", 5000));
}

// Every page that a view serves says first that no host name is looked up in advance, and keeps the
// mode that its doctype gives it: the rendered form and a page of its own with one in standards
// mode, the XML page without one in quirks mode.
TEST_F(PreviewDialogTest, EveryPageSaysFirstThatNothingIsLookedUpAndKeepsItsMode) {
  Open({{"PCC-3", server.Declaration("pcc3-6_case.xml")}});
  THtmlView* view = Viewer("hv_XML");
  const QString probe = QStringLiteral(
      "(function () {"
      "  const first = document.head && document.head.firstElementChild;"
      "  const off = first !== null && first.matches('meta[http-equiv=\"x-dns-prefetch-control\"][content=\"off\"]');"
      "  return (off ? 'off ' : 'no meta ') + document.compatMode;"
      "})()");
  ASSERT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));
  EXPECT_EQ(Script(view, probe).toString(), "off BackCompat");
  Find<QTabBar>("TabControl1")->setCurrentIndex(1);
  ASSERT_TRUE(ShowsNewPage(view, "KRZYSZTOF"));
  EXPECT_EQ(Script(view, probe).toString(), "off CSS1Compat");
  dialog->LoadFromString(TControl::hv_XML, "\xEF\xBB\xBF \n<!doctype html><title>T</title><p>Strona</p>");
  ASSERT_TRUE(ShowsNewPage(view, "Strona"));
  EXPECT_EQ(Script(view, probe).toString(), "off CSS1Compat");
  EXPECT_EQ(Script(view, "document.title").toString(), "T");
}

// Pages of both views that ask for the host names of their links to be looked up in advance, given
// to the views, written by a stylesheet from the declaration's data, or carried in a declaration's
// text, make no lookup. The test's own resolver sees every lookup of this process: the test's own,
// and that of a view of the engine without the module's pages, which shows that a lookup of the
// engine would be seen. Run by the ctest entry UDorvane_FormPreviewsDialogTest.NoNameLookups, which
// starts the test in network and mount namespaces of its own.
TEST_F(PreviewDialogTest, NoPageMakesAViewLookUpAName) {
  if (std::getenv("DORVANE_TEST_NETNS") == nullptr) GTEST_SKIP() << "the namespaces' run is a ctest entry of its own";
  const testsupport::NameLookupWatch resolver;
  const std::string run = std::to_string(std::random_device()());
  const auto name = [&](const std::string& label) { return label + "-" + run + ".example"; };
  const auto looked_up = [&](const std::string& n) {
    const auto names = resolver.Names();
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  addrinfo* found = nullptr;
  EXPECT_NE(getaddrinfo(name("control").c_str(), "80", nullptr, &found), 0);
  if (found != nullptr) freeaddrinfo(found);
  ASSERT_TRUE(looked_up(name("control"))) << "the resolver is this process's";
  const std::string on = "<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">";
  const auto links = [&](const std::string& label) {
    return "<a href=\"http://" + name(label) + "/\">a</a><a href=\"//" + name(label + "-b") + "/x\">b</a>" +
           "<link rel=\"dns-prefetch\" href=\"//" + name(label + "-c") + "\">" + "<link rel=\"preconnect\" href=\"http://" +
           name(label + "-d") + "\">";
  };
  // The declaration carries the meta and a link in a comment; its stylesheet writes them with the
  // taxpayer's PESEL and surname in the host name.
  std::string xml = server.Declaration("pcc3-6_case.xml");
  xml.insert(xml.find('>', xml.find("<Deklaracja")) + 1,
             "<!--&#60;meta http-equiv=\"x-dns-prefetch-control\" content=\"on\"&#62;&#60;a href=\"http://" +
                 name("declaration") + "/\"&#62;d&#60;/a&#62;-->");
  server.SetAnswer(rendertest::kPccNamespacePath + "styl.xsl",
                   {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:output method=\"html\" encoding=\"UTF-8\" doctype-public=\"-//W3C//DTD HTML 4.01//EN\"/>"
                         "<xsl:template match=\"/\"><html><head>"
                         "<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\"/></head><body><p>Formularz z arkusza</p>"
                         "<a href=\"http://p{//*[local-name()='PESEL']}.n{translate(//*[local-name()='Nazwisko'],"
                         " 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')}." + name("stylesheet") +
                         "/\">f</a></body></html></xsl:template></xsl:stylesheet>\n"});
  Open({{"PCC-3", xml, xml}});
  // A view of the engine's own, in the engine that the wizard's views started.
  {
    QWebEngineProfile profile;
    QWebEngineView engine(&profile);
    engine.setHtml(QString::fromStdString(on + links("engine")));
    engine.show();
    ASSERT_TRUE(RunUntil([&] { return looked_up(name("engine")); }, 10000)) << "the engine's lookups reach the resolver";
  }

  THtmlView* view = Viewer("hv_XML");
  ASSERT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));
  auto* tabs = Find<QTabBar>("TabControl1");
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(ShowsNewPage(view, "Formularz z arkusza")) << PageText(view).left(300).toStdString();
  tabs->setCurrentIndex(0);
  ASSERT_TRUE(ShowsNewPage(view, "Dane XML przed podpisaniem:"));

  for (const char* viewer : {"hv_XML", "hv_SignedData"}) {
    SCOPED_TRACE(viewer);
    if (viewer == std::string("hv_SignedData")) GoToSignedPage();
    const std::string v = viewer;
    const struct {
      const char* where;
      std::string page;
    } pages[] = {
        {"in its head", "<html><head>" + on + "</head><body><p>Strona</p>" + links(v + "-head") + "</body></html>"},
        {"first", on + links(v + "-first") + "<p>Strona</p>"},
        {"after a doctype", "<!DOCTYPE html>" + on + links(v + "-doctype") + "<p>Strona</p>"},
        {"after a comment", "<!-- x --!>" + on + "<p>Strona</p>" + links(v + "-comment")},
        {"in capitals", "<META HTTP-EQUIV=\"X-DNS-PREFETCH-CONTROL\" CONTENT=\"ON\">" + links(v + "-capitals") +
                            "<p>Strona</p>"},
        {"late", "<p>Strona</p>" + links(v + "-before") + on + links(v + "-late")},
    };
    for (const auto& p : pages) {
      SCOPED_TRACE(p.where);
      dialog->LoadFromString(v == "hv_XML" ? TControl::hv_XML : TControl::hv_SignedData, p.page);
      ASSERT_TRUE(ShowsNewPage(Viewer(viewer), "Strona"));
    }
  }
  // Lookups that a page causes come within a few hundred milliseconds, as the engine's did.
  RunUntil([] { return false; }, 2000);
  for (const std::string& n : resolver.Names()) {
    EXPECT_TRUE(n == name("control") || n.find("engine") == 0) << "looked up: " << n;
  }
}

}  // namespace

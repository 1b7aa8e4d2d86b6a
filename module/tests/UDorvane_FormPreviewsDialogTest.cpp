// The previews and document commands of the wizard's widgets under the offscreen platform: the
// popup menus, the Ctrl keys in the HTML views, the find dialog, printing into a PDF file, the
// save dialog and the folder picker scripted through the window's dialog runner, and the form
// rendered behind the "Formularz" tab through the Qt dispatcher.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>

#include "module/UDorvane_FormDialog.h"
#include "platform/Registry.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "rendering/tests/RenderTestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A declaration long enough for several printed pages.
std::string LongDeclaration() {
  std::string xml = "<Deklaracja>";
  for (int i = 0; i < 150; ++i) xml += "<Pozycja nr=\"" + std::to_string(i) + "\">Wartość pozycji</Pozycja>";
  return xml + "</Deklaracja>";
}

// The pages of a PDF file written by Qt.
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
  void Open(const std::vector<std::pair<std::string, std::string>>& decls) {
    for (size_t i = 0; i < decls.size(); ++i) {
      auto data = std::make_shared<TXMLData>();
      data->FRefIdTemp = "?t" + std::to_string(i);
      data->FTitle = decls[i].first;
      data->FXML = decls[i].second;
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
  QTextBrowser* Viewer(const char* name) const { return Find<QTextBrowser>(name); }

  void KeyInView(const char* viewer, Qt::Key key, Qt::KeyboardModifiers mods) {
    Viewer(viewer)->setFocus();
    QTest::keyClick(Viewer(viewer), key, mods);
    Settle();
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

TEST_F(PreviewDialogTest, TheViewsUseTheirFontsAndLoadNoPictures) {
  testsupport::TempDir dir;
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir / "p.png")));
  Open({{"A", "<a/>"}});
  for (const auto& [name, family] : {std::pair{"hv_XML", "Arial"}, {"hv_SignedData", "Courier New"}}) {
    SCOPED_TRACE(name);
    QTextBrowser* view = Viewer(name);
    EXPECT_EQ(view->font().family(), family);
    EXPECT_EQ(view->font().pointSize(), 9);
    EXPECT_TRUE(view->tabChangesFocus());
    const QUrl picture_url = QUrl::fromLocalFile(QString::fromStdString(dir / "p.png"));
    EXPECT_TRUE(view->loadResource(QTextDocument::ImageResource, picture_url).isNull());
  }
}

TEST_F(PreviewDialogTest, CtrlKeysInAViewZoomCopyAndFind) {
  Open({{"A", "<Deklaracja>tekst</Deklaracja>"}});
  QTextBrowser* view = Viewer("hv_XML");
  KeyInView("hv_XML", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(view->font().pointSize(), 12);
  KeyInView("hv_XML", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  KeyInView("hv_XML", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(view->font().pointSize(), 6);
  // The plus key of the main keyboard is not the keypad's.
  KeyInView("hv_XML", Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(view->font().pointSize(), 6);

  QApplication::clipboard()->clear();
  KeyInView("hv_XML", Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), view->toPlainText());
  EXPECT_TRUE(Contains(QApplication::clipboard()->text().toStdString(), "tekst"));
  EXPECT_FALSE(view->textCursor().hasSelection());

  KeyInView("hv_XML", Qt::Key_F, Qt::ControlModifier);
  auto* find = Find<QDialog>("FindDialog1");
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(find->isVisible());
  EXPECT_FALSE(find->isModal());

  // On the "Formularz" tab the zoom keys do nothing.
  Find<QTabBar>("TabControl1")->setCurrentIndex(1);
  Settle();
  EXPECT_FALSE(dialog->MenuAction(TMenuItem::Powiksz1)->isEnabled());
  KeyInView("hv_XML", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(view->font().pointSize(), 6);
}

TEST_F(PreviewDialogTest, TheFindDialogFindsForwardAndReportsAMiss) {
  Open({{"A", "<Deklaracja><Kod>Tekst</Kod><Opis>tekst</Opis></Deklaracja>"}});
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
  QTextBrowser* view = Viewer("hv_XML");
  QTest::mouseClick(next, Qt::LeftButton);
  Settle();
  EXPECT_EQ(view->textCursor().selectedText(), "tekst");
  const int first = view->textCursor().selectionStart();
  // Forward only: the next find from there has no further match.
  QTest::mouseClick(next, Qt::LeftButton);
  Settle();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie znaleziono tekstu tekst!");
  EXPECT_EQ(ui->Boxes()[0].caption, "Informacja");
  EXPECT_TRUE(Find("FindDialog1")->isVisible()) << "the dialog stays open between finds";
  // Without the case: "Tekst" before it matches too.
  view->moveCursor(QTextCursor::Start);
  Find<QCheckBox>("MatchCase")->setChecked(false);
  QTest::mouseClick(next, Qt::LeftButton);
  Settle();
  EXPECT_EQ(view->textCursor().selectedText(), "Tekst");
  EXPECT_LT(view->textCursor().selectionStart(), first);
}

TEST_F(PreviewDialogTest, PrintingGoesToThePrinterThePrintDialogChose) {
  testsupport::TempDir out;
  Open({{"A", LongDeclaration()}});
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
    runner = [&](QDialog& d) {
      auto* print = qobject_cast<QPrintDialog*>(&d);
      if (print == nullptr) return static_cast<int>(QDialog::Rejected);
      EXPECT_EQ(print->objectName(), "PrintDialog1");
      EXPECT_EQ(print->minPage(), 1);
      offered_max = print->maxPage();
      EXPECT_EQ(print->printer()->printRange(), QPrinter::AllPages);
      EXPECT_EQ(print->printer()->fromPage(), 1);
      EXPECT_EQ(print->printer()->toPage(), offered_max);
      print->printer()->setOutputFormat(QPrinter::PdfFormat);
      print->printer()->setOutputFileName(QString::fromStdString(pdf));
      if (c.range) {
        print->printer()->setPrintRange(QPrinter::PageRange);
        print->printer()->setFromTo(c.range->first, c.range->second);
      }
      return static_cast<int>(c.accept ? QDialog::Accepted : QDialog::Rejected);
    };
    Viewer("hv_XML")->setFocus();
    QTest::keyClick(Viewer("hv_XML"), Qt::Key_P, Qt::ControlModifier);
    Settle();
    EXPECT_GT(offered_max, 1);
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
  ASSERT_TRUE(RunUntil([&] { return Viewer("hv_XML")->toPlainText().contains("KRZYSZTOF"); }, 30000))
      << Viewer("hv_XML")->toPlainText().left(300).toStdString();
  tabs->setCurrentIndex(0);
  Settle();
  EXPECT_TRUE(Viewer("hv_XML")->toPlainText().contains("Dane XML przed podpisaniem:"));
}

}  // namespace

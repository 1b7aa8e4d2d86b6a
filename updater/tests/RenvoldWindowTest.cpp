/*
 * Tests that drive RenvoldWindow through Qt, with the registry hives redirected into a temporary
 * folder by environment variables and a scripted user interface that records each message box
 * instead of showing it. Each test writes any registry entry it needs before building the window,
 * because the constructor scans the registry. It then shows the window and calls Settle before
 * reading widgets by their object names. Clicking the buttons runs the logic in TRenvold_Form
 * through the window's guard, and the recorded boxes, list rows and panel show the outcome.
 */
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestSupport.h"
#include "updater/uRenvold_Window.h"

namespace {

class RenvoldWindowTest : public platform::qt::testing::QtApplicationTest {
 protected:
  testsupport::TempDir dir;
  // Both hives are files inside the test's own folder, so registry writes and reads stay within
  // this test.
  testsupport::EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
  testsupport::EnvVar hklm{"TARVZEF_REGISTRY_HKLM", dir / "HKLM.reg"};
  testsupport::EnvVar tmp{"TMPDIR", dir.path().string()};
  platform::testing::ScopedScriptedUserInterface ui;
};

TEST_F(RenvoldWindowTest, ShowsTheProgramsAndUpdatesTheTickedOnes) {
  const std::string exe = dir / "z2015/Zefy.exe";
  testsupport::WriteFile(exe, "host");
  // Only the LocalMachine hive names the 2015 edition, and its LastPath must name an existing
  // regular file, which the WriteFile above provides; otherwise the scan skips the edition.
  platform::Registry(platform::RegistryRoot::LocalMachine)
      .WriteString("Software\\Tarvzef\\Zefy2015KR\\Params", "LastPath", exe);
  RenvoldWindow window("Renvold");
  window.show();
  Settle();
  auto* list = window.findChild<QListWidget*>("clbZEFY");
  auto* panel = window.findChild<QLabel*>("Panel1");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(window.windowTitle(),
            QString::fromUtf8("Aktualizacja programów Zefy Tarv o nowszą wysyłkę do  e-Deklaracji (TLS 1.2  -  1.07.2017)"));
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), QString::fromStdString("Zefy 2015 Tarv / " + exe));
  // No Dorvane.dll lies beside the executable yet, so the record is not current and CheckOutdated
  // ticks its row.
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  EXPECT_FALSE(panel->isVisible());

  QTest::mouseClick(window.findChild<QPushButton*>("bUpdate"), Qt::LeftButton);
  Settle();
  // One box means the error list stayed empty and only the count of updated programs was shown.
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Zaktualizowano Zefy Tarv: 1.");
  // After the copy the logic rescans and refills the list, so the row now reads as current and is
  // left unticked.
  EXPECT_EQ(list->item(0)->text(), QString::fromStdString("Zefy 2015 Tarv / " + exe + " ( e-Deklaracje aktualne )"));
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  // The module the updater wrote is the one it carries, and it reads as current.
  EXPECT_TRUE(IsModuleCurrent(dir / "z2015/Dorvane.dll"));

  QTest::mouseClick(window.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
  Settle();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(RenvoldWindowTest, AnEmptyListShowsThePanel) {
  RenvoldWindow window("Renvold");
  window.show();
  Settle();
  auto* panel = window.findChild<QLabel*>("Panel1");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->text(), "Nie znaleziono Zefy");
  window.resize(800, 400);
  Settle();
  // The window grows by 800 - 595 = 205 pixels in width, and resizeEvent adds that growth to the
  // list's design width of 576.
  EXPECT_EQ(window.findChild<QListWidget*>("clbZEFY")->width(), 576 + 205);
}

// The window with a list that fails once when the logic next counts its rows.
class FailingListWindow : public RenvoldWindow {
 public:
  using RenvoldWindow::RenvoldWindow;
  // The flag is reset before throwing, so exactly one call fails and later calls count rows
  // normally.
  int RowCount() const override {
    if (fail) {
      fail = false;
      throw std::out_of_range("Indeks listy poza zakresem");
    }
    return RenvoldWindow::RowCount();
  }
  mutable bool fail = false;
};

TEST_F(RenvoldWindowTest, AnExceptionOfAHandlerEndsInTheProgramsErrorBoxAndTheWindowGoesOn) {
  FailingListWindow window("Renvold");
  window.show();
  Settle();
  auto* update = window.findChild<QPushButton*>("bUpdate");
  // The flag is armed only after showing, because FormShow's CheckOutdated also calls RowCount and
  // would otherwise use up the failure.
  window.fail = true;
  QTest::mouseClick(update, Qt::LeftButton);
  Settle();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Indeks listy poza zakresem");
  EXPECT_EQ(ui->Boxes()[0].caption, "Renvold");
  // The guard's box uses the program title as caption, an OK button and the error icon, and the
  // window stays open afterwards.
  EXPECT_EQ(ui->Boxes()[0].flags, platform::mb::kOk | platform::mb::kIconError);
  EXPECT_TRUE(window.isVisible());

  // The failure is spent and no edition is registered, so bUpdateClick sees zero rows and shows
  // its not-found box.
  QTest::mouseClick(update, Qt::LeftButton);
  Settle();
  ASSERT_EQ(ui->Boxes().size(), 2u);
  EXPECT_EQ(ui->Boxes()[1].text, "Nie znaleziono programów Zefy Tarv");
}

}  // namespace

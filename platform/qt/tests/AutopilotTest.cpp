// The autopilot: its script language, playing a script against a modal window, with boxes
// answered, a failure that closes the windows, and a window that closes before the script ends;
// and arming it before or after the application is made.
#include "platform/qt/testing/Autopilot.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "platform/MessageBox.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::qt::testing::Autopilot;

TEST(AutopilotScriptTest, StepsAreReadOrRefusedWithTheirReason) {
  struct Case {
    const char* script;
    std::vector<std::vector<std::string>> steps;  // command, then arguments
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", {}, nullptr},
      {" ; \n ;", {}, nullptr},
      {"wait ts_XML; click b_Sign\r\nanswer ok \"UWAGA! Wystąpiły następujące błędy:\"",
       {{"wait", "ts_XML"}, {"click", "b_Sign"}, {"answer", "ok", "UWAGA! Wystąpiły następujące błędy:"}},
       nullptr},
      {"select lb_Cert 2;key Escape; key Ctrl+Return;close;pause 250;exit",
       {{"select", "lb_Cert", "2"}, {"key", "Escape"}, {"key", "Ctrl+Return"}, {"close"}, {"pause", "250"}, {"exit"}},
       nullptr},
      {"wait b_Go enabled; waitfile \"/tmp/a b.log\" \"fault=drop x\"",
       {{"wait", "b_Go", "enabled"}, {"waitfile", "/tmp/a b.log", "fault=drop x"}},
       nullptr},
      {"click", {}, "step 1 (click): click takes a widget name"},
      {"wait b_Go visible", {}, "step 1 (wait b_Go visible): wait takes a widget name"},
      {"waitfile /tmp/a.log", {}, "waitfile takes a file and a text"},
      {"wait a b", {}, "step 1 (wait a b): wait takes a widget name"},
      {"click b; select lb x", {}, "step 2 (select lb x): select takes an item view's name and a row"},
      {"answer maybe", {}, "answer takes ok, cancel, yes or no"},
      {"close now", {}, "close takes nothing"},
      {"exit 0", {}, "exit takes nothing"},
      {"pause -5", {}, "pause takes milliseconds"},
      {"key", {}, "key takes a key name"},
      {"fly away", {}, "step 1 (fly away): unknown command fly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<Autopilot::Step> steps;
    std::string error;
    const bool ok = Autopilot::Parse(c.script, steps, error);
    if (c.error != nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      std::vector<std::string> got{steps[i].command};
      got.insert(got.end(), steps[i].args.begin(), steps[i].args.end());
      EXPECT_EQ(got, c.steps[i]);
    }
  }
}

// Arming before the application exists: its construction starts the script, which plays in the
// first window's loop and ends with the disarming. A script that does not parse is reported and
// plays nothing; arming again ends the one before, and the application's end ends the armed one.
TEST(ArmedAutopilotTest, TheApplicationMadeLaterStartsTheArmedScript) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ::testing::internal::CaptureStdout();
  platform::qt::testing::ArmAutopilot("click b; fly");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "autopilot.failed=step 2 (fly): unknown command fly\n");

  static int argc = 1;
  static char name[] = "dorvane-test";
  static char* argv[] = {name, nullptr};
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "armed before the application" : "armed while it exists");
    ::testing::internal::CaptureStdout();
    int result = -1;
    {
      std::optional<platform::qt::testing::ArmedAutopilot> armed;
      if (before) armed.emplace("wait dlg; close");
      QApplication app(argc, argv);
      if (!before) armed.emplace("wait dlg; close");
      QDialog dialog;
      dialog.setObjectName("dlg");
      QTimer::singleShot(10000, &dialog, &QDialog::accept);  // the bound, should the script not play
      result = dialog.exec();
      armed.reset();
      // Nothing is armed now: a second window stays until its own timer ends it.
      QDialog second;
      QTimer::singleShot(300, &second, &QDialog::accept);
      EXPECT_EQ(second.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "autopilot.done=2\n");
    EXPECT_EQ(result, QDialog::Rejected);
  }

  // Still armed when the application goes: the autopilot ends with it.
  ::testing::internal::CaptureStdout();
  {
    QApplication app(argc, argv);
    platform::qt::testing::ArmAutopilot("wait never");
    QApplication::processEvents();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "autopilot.failed=step 1 (wait never): the window closed first\n");
  platform::qt::testing::DisarmAutopilot();
}

// A modal window with a list, a button that asks a question, and a page shown after the answer.
class AutopilotTest : public platform::qt::testing::QtApplicationTest {
 protected:
  AutopilotTest() {
    dialog.setObjectName("dlg");
    auto* column = new QVBoxLayout(&dialog);
    list = new QListWidget;
    list->setObjectName("lb_Cert");
    list->addItems({"A", "B", "C"});
    auto* ask = new QPushButton("Zapytaj");
    ask->setObjectName("b_Ask");
    page = new QWidget;
    page->setObjectName("page2");
    page->hide();
    column->addWidget(list);
    column->addWidget(ask);
    column->addWidget(page);
    QObject::connect(list, &QListWidget::clicked, [this](const QModelIndex& i) { clicked_rows.push_back(i.row()); });
    QObject::connect(ask, &QPushButton::clicked, [this] {
      answers.push_back(ui.MessageBox("Czy wybrać?\nTak", "Pytanie", platform::mb::kYesNo));
      page->show();
    });
  }

  // Plays the script over the dialog shown modally; the captured output.
  std::string Play(const std::string& script) {
    std::vector<Autopilot::Step> steps;
    std::string error;
    EXPECT_TRUE(Autopilot::Parse(script, steps, error)) << error;
    ::testing::internal::CaptureStdout();
    {
      Autopilot pilot(std::move(steps));
      result = dialog.exec();
    }
    return ::testing::internal::GetCapturedStdout();
  }

  QDialog dialog;
  QListWidget* list = nullptr;
  QWidget* page = nullptr;
  platform::qt::QtUserInterface ui;
  std::vector<int> clicked_rows;
  std::vector<int> answers;
  int result = -1;
};

TEST_F(AutopilotTest, PlaysTheStepsInTheWindowsLoop) {
  const std::string out = Play("select lb_Cert 2; click b_Ask; answer yes Pytanie; wait page2; close");
  EXPECT_EQ(out,
            "autopilot.box.caption=Pytanie\n"
            "autopilot.box.text=Czy wybrać?\\nTak\n"
            "autopilot.done=5\n");
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_EQ(clicked_rows, std::vector<int>{2});
  EXPECT_EQ(answers, std::vector<int>{platform::mb::kIdYes});
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(AutopilotTest, AFailedStepIsReportedAndTheWindowsAreClosed) {
  const std::string out = Play("click b_Ask; answer no Inny; close");
  EXPECT_NE(out.find("autopilot.failed=step 2 (answer no Inny): the box is captioned \"Pytanie\"\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("autopilot.done"), std::string::npos);
  // The question was answered with the button that ends the most.
  EXPECT_EQ(answers, std::vector<int>{platform::mb::kIdYes});
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AutopilotTest, AWindowThatClosesBeforeTheScriptEndsIsReported) {
  const std::string out = Play("close; wait page2");
  EXPECT_EQ(out, "autopilot.failed=step 2 (wait page2): the window closed first\n");
}

TEST_F(AutopilotTest, WaitsForAnEnabledButtonAndForAFileToHoldAText) {
  // A file written in two goes, and a button that the first click enables a little later.
  testsupport::TempDir dir;
  const std::string log = dir / "requests.log";
  testsupport::WriteFile(log, "starting\n");
  std::vector<std::string> events;
  auto* mark = new QPushButton("Znacz");
  mark->setObjectName("b_Mark");
  auto* go = new QPushButton("Dalej");
  go->setObjectName("b_Go");
  go->setEnabled(false);
  QObject::connect(mark, &QPushButton::clicked, [&] {
    events.push_back("mark");
    QTimer::singleShot(200, go, [&] {
      events.push_back("enabled");
      go->setEnabled(true);
    });
  });
  dialog.layout()->addWidget(mark);
  dialog.layout()->addWidget(go);
  QTimer::singleShot(200, &dialog, [&] {
    events.push_back("written");
    testsupport::WriteFile(log, "starting\nfault=trickle\n");
  });
  const std::string out =
      Play("waitfile " + log + " fault=trickle; click b_Mark; wait b_Go enabled; click b_Mark; close");
  EXPECT_EQ(out, "autopilot.done=5\n");
  EXPECT_EQ(events, (std::vector<std::string>{"written", "mark", "enabled", "mark"}));
}

TEST_F(AutopilotTest, SelectsATabAndClicksAnItemOfTheOpenPopupMenu) {
  auto* tabs = new QTabBar;
  tabs->setObjectName("tabs");
  tabs->addTab("HTML");
  tabs->addTab("Formularz");
  auto* open_menu = new QPushButton("Menu");
  open_menu->setObjectName("b_Menu");
  auto* menu = new QMenu(&dialog);
  QAction* off = menu->addAction("Wyłączona");
  off->setObjectName("off");
  off->setEnabled(false);
  QAction* on = menu->addAction("Włączona");
  on->setObjectName("on");
  std::vector<std::string> triggered;
  QObject::connect(off, &QAction::triggered, [&] { triggered.push_back("off"); });
  QObject::connect(on, &QAction::triggered, [&] { triggered.push_back(menu->isVisible() ? "on, menu open" : "on"); });
  QObject::connect(open_menu, &QPushButton::clicked, [&] { menu->popup(open_menu->mapToGlobal(QPoint(0, 0))); });
  dialog.layout()->addWidget(tabs);
  dialog.layout()->addWidget(open_menu);
  const std::string out = Play("select tabs 1; click b_Menu; click on; close");
  EXPECT_EQ(out, "autopilot.done=4\n");
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(triggered, std::vector<std::string>{"on"});
}

}  // namespace

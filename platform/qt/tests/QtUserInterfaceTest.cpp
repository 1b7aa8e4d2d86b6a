// The Qt user interface: message boxes with the buttons and icons of the Windows flags and the
// ids they return, the busy cursor, and the file manager over D-Bus or through xdg-open.
#include "platform/qt/QtUserInterface.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/MessageBox.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "tests/support/TestSupport.h"

namespace {

namespace mb = platform::mb;
using platform::qt::QtUserInterface;

// What the timer in ShowBox read from the open box before answering it; the defaults remain when
// the box has no icon or default button.
struct SeenBox {
  QString caption;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::set<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// The session bus of the suite: a private dbus-daemon when one can be started.
class QtUserInterfaceTest : public platform::qt::testing::QtApplicationTest {
 protected:
  static void SetUpTestSuite() {
    bus_dir_ = new testsupport::TempDir;
    const std::string socket = *bus_dir_ / "bus";
    bus_address_ = "unix:path=" + socket;
    // The child runs dbus-daemon on a socket in the temporary directory; if exec fails it leaves
    // with _exit(127) so it never runs the test program's code.
    bus_pid_ = fork();
    if (bus_pid_ == 0) {
      const std::string address = "--address=" + bus_address_;
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), nullptr);
      _exit(127);
    }
    bool up = false;
    // Waits up to 100 × 50 ms = 5 s for the socket to appear; a failed fork (pid -1) skips the
    // wait.
    for (int i = 0; i < 100 && bus_pid_ > 0 && !up; ++i) {
      up = std::filesystem::exists(socket);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Without a daemon the address points at a socket that does not exist, so the tests never
    // reach the user's own session bus; bus_running_ false makes the D-Bus test skip.
    if (!up) bus_address_ = "unix:path=" + (*bus_dir_ / "no-bus");
    bus_running_ = up;
    // The address is set before the application is made so that session-bus connections from here
    // on use the private daemon.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    QtApplicationTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    // The application is kept; only the daemon is stopped and reaped, then its directory removed.
    QtApplicationTest::TearDownTestSuite();
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      waitpid(bus_pid_, nullptr, 0);
    }
    delete bus_dir_;
  }

  // Shows a box and lets answer() act on it once it is open; seen describes it.
  int ShowBox(const std::string& text, const std::string& caption, uint32_t flags,
              const std::function<void(QMessageBox*)>& answer, SeenBox& seen) {
    // MessageBox blocks in the box's own modal loop, so a 10 ms timer polls for the active modal
    // widget until it is a QMessageBox.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // Stopping first makes the timer read and answer only this one box.
      timer.stop();
      seen.caption = box->windowTitle();
      seen.text = box->text();
      seen.format = box->textFormat();
      seen.icon = box->icon();
      // The set of standard buttons lets the case compare buttons whatever their order in the box.
      for (QAbstractButton* b : box->buttons()) seen.buttons.insert(box->standardButton(b));
      if (box->defaultButton() != nullptr) seen.default_button = box->standardButton(box->defaultButton());
      answer(box);
    });
    timer.start();
    // The returned value is the id MessageBox maps the pressed button to.
    return ui.MessageBox(text, caption, flags);
  }

  QtUserInterface ui;
  static inline testsupport::TempDir* bus_dir_ = nullptr;
  static inline std::string bus_address_;
  static inline pid_t bus_pid_ = -1;
  static inline bool bus_running_ = false;
};

// Clicks the box's standard button b, which must be present.
std::function<void(QMessageBox*)> Press(QMessageBox::StandardButton b) {
  return [b](QMessageBox* box) { box->button(b)->click(); };
}

// Escape answers the way closing the box does, with no button pressed.
std::function<void(QMessageBox*)> Escape() {
  return [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
}

// Escape gives Ok when Ok is the only button, Cancel when there is one, and No for yes/no boxes.
TEST_F(QtUserInterfaceTest, BoxesHaveTheButtonsAndIconOfTheirFlags) {
  using B = QMessageBox;
  const struct {
    uint32_t flags;
    std::set<B::StandardButton> buttons;
    B::Icon icon;
    std::function<void(QMessageBox*)> answer;
    int id;
  } cases[] = {
      {mb::kOk, {B::Ok}, B::NoIcon, Press(B::Ok), mb::kIdOk},
      {mb::kOkCancel | mb::kIconError, {B::Ok, B::Cancel}, B::Critical, Press(B::Cancel), mb::kIdCancel},
      {mb::kOkCancel | mb::kIconError, {B::Ok, B::Cancel}, B::Critical, Press(B::Ok), mb::kIdOk},
      {mb::kYesNo | mb::kIconQuestion, {B::Yes, B::No}, B::Question, Press(B::Yes), mb::kIdYes},
      {mb::kYesNoCancel | mb::kIconWarning, {B::Yes, B::No, B::Cancel}, B::Warning, Press(B::No), mb::kIdNo},
      {mb::kOk | mb::kIconInformation, {B::Ok}, B::Information, Escape(), mb::kIdOk},
      {mb::kOkCancel, {B::Ok, B::Cancel}, B::NoIcon, Escape(), mb::kIdCancel},
      {mb::kYesNo | mb::kIconQuestion, {B::Yes, B::No}, B::Question, Escape(), mb::kIdNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    SeenBox seen;
    EXPECT_EQ(ShowBox("Czy przerwać wysyłanie?", "UWAGA!", c.flags, c.answer, seen), c.id);
    EXPECT_EQ(seen.caption, "UWAGA!");
    EXPECT_EQ(seen.text, "Czy przerwać wysyłanie?");
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.icon, c.icon);
  }
}

TEST_F(QtUserInterfaceTest, TheDefaultButtonFlagChoosesTheDefaultButton) {
  SeenBox seen;
  // With 0x100 added the default is No; without it, the first button, Yes.
  ShowBox("?", "UWAGA!", mb::kYesNo | 0x100, Press(QMessageBox::No), seen);
  EXPECT_EQ(seen.default_button, QMessageBox::No);
  SeenBox first;
  ShowBox("?", "UWAGA!", mb::kYesNo, Press(QMessageBox::No), first);
  EXPECT_EQ(first.default_button, QMessageBox::Yes);
}

TEST_F(QtUserInterfaceTest, TextIsShownAsPlainText) {
  SeenBox seen;
  // Markup, an entity, a link, CRLF and a bare < must all come back exactly as given.
  const std::string text = "<b>Błąd</b> &amp; <a href=\"x\">link</a>\r\nSzczegóły błędu: 5 < 6";
  ShowBox(text, "Uwaga!", mb::kOk, Press(QMessageBox::Ok), seen);
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.text.toStdString(), text);
}

TEST_F(QtUserInterfaceTest, OffTheApplicationThreadNoBoxIsShown) {
  int id = 0;
  platform::ScreenPoint p;
  bool position = true;
  std::thread worker([&] {
    // Off the application's thread MessageBox returns kIdNo without showing anything, and
    // CursorPosition fails.
    id = ui.MessageBox("x", "UWAGA!", mb::kYesNo);
    position = ui.CursorPosition(p);
  });
  worker.join();
  EXPECT_EQ(id, mb::kIdNo);
  EXPECT_FALSE(position);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtUserInterfaceTest, TheBusyCursorIsTheOverrideCursor) {
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ui.SetScreenCursor(platform::kCursorHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(ui.ScreenCursor(), platform::kCursorHourGlass);
  // Two hourglass calls and one default call leave no override cursor, so repeated calls do not
  // stack.
  ui.SetScreenCursor(platform::kCursorHourGlass);
  ui.SetScreenCursor(platform::kCursorDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ui.ScreenCursor(), platform::kCursorDefault);
  {
    // A second interface that is destroyed while busy restores the cursor it set.
    QtUserInterface busy;
    busy.SetScreenCursor(platform::kCursorHourGlass);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "a destroyed interface takes its cursor back";
  platform::ScreenPoint p;
  EXPECT_TRUE(ui.CursorPosition(p));
}

// A fake xdg-open that writes each argument it gets on a line of its own.
std::string InstallFakeXdgOpen(const testsupport::TempDir& dir) {
  const std::string record = dir / "xdg-open.args";
  const std::string script = dir / "bin/xdg-open";
  // The record path is single-quoted in the script; each argument is appended with printf so none
  // is split.
  testsupport::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
  // owner_all makes the script executable so the PATH lookup can run it.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return record;
}

// xdg-open runs as another process, so this waits up to 200 × 25 ms = 5 s for the record to be
// non-empty.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST_F(QtUserInterfaceTest, WithoutAFileManagerOnTheBusXdgOpenGetsTheFolderAsOneArgument) {
  testsupport::TempDir dir;
  const std::string record = InstallFakeXdgOpen(dir);
  // The fake directory comes first on PATH, so it shadows any real xdg-open.
  testsupport::EnvVar path("PATH", (dir / "bin") + ":" + std::getenv("PATH"));
  // The folder name holds blanks, quotes and $( ); if the name passed through a shell, touch would
  // make a file named pwned.
  const std::string folder = dir / "a b; $(touch pwned) 'q' \"r\"";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/Zeznanie PIT-37.XML";
  testsupport::WriteFile(file, "<x/>");

  EXPECT_TRUE(ui.ShowFileInFileManager(file));
  ASSERT_TRUE(WaitForFile(record));
  // xdg-open gets exactly one argument: the folder that holds the file, not the file itself.
  EXPECT_EQ(testsupport::ReadFile(record), folder + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // An empty path opens nothing and returns false.
  EXPECT_FALSE(ui.ShowFileInFileManager(""));
}

// The file manager's D-Bus object: records each call and answers it.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  // Runs on the service thread, so the record is kept under the mutex; the reply lets the blocking
  // call on the test thread return.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(message.member().toStdString());
      // The first argument's string list holds the URIs of the items to show.
      for (const QString& item : message.arguments().value(0).toStringList()) items.push_back(item.toStdString());
    }
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> items;
};

TEST_F(QtUserInterfaceTest, TheFileManagerIsAskedOverDBusWithTheFilesUri) {
  if (!bus_running_) GTEST_SKIP() << "no dbus-daemon";
  testsupport::TempDir dir;
  const std::string record = InstallFakeXdgOpen(dir);
  testsupport::EnvVar path("PATH", (dir / "bin") + ":" + std::getenv("PATH"));

  // The service answers on a thread of its own while the call blocks this one.
  QThread service_thread;
  service_thread.start();
  auto* manager = new FakeFileManager;
  manager->moveToThread(&service_thread);
  // A second connection under its own name owns the file manager's service on the private bus.
  QDBusConnection service =
      QDBusConnection::connectToBus(QString::fromStdString(bus_address_), QStringLiteral("file-manager"));
  ASSERT_TRUE(service.isConnected());
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), manager));

  const std::string file = dir / "dane z ą.XML";
  testsupport::WriteFile(file, "<x/>");
  EXPECT_TRUE(ui.ShowFileInFileManager(file));
  {
    std::lock_guard lock(manager->mutex);
    EXPECT_EQ(manager->calls, std::vector<std::string>{"ShowItems"});
    // The item is the file's URI, fully encoded, so the ą in its name is percent-encoded.
    EXPECT_EQ(manager->items, std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(file))
                                                           .toString(QUrl::FullyEncoded)
                                                           .toStdString()});
  }
  // Once the D-Bus call succeeds, xdg-open never runs.
  EXPECT_FALSE(std::filesystem::exists(record)) << "xdg-open is not needed";

  service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
  // The manager lives on the service thread, so it is deleted there, waiting for that to finish
  // before the thread stops.
  QMetaObject::invokeMethod(manager, [manager] { delete manager; }, Qt::BlockingQueuedConnection);
  service_thread.quit();
  service_thread.wait();
}

}  // namespace

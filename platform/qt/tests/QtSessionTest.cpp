// The Qt application of an export call: the choice of the platform (never one that would make Qt
// end the process), the application made and freed or reused, what is installed for the session,
// and the owner window under X.
#include "platform/qt/QtSession.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QWindow>
#include <clocale>
#include <thread>

#include "platform/qt/QtUserInterface.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::qt::ChooseQtPlatform;
using platform::qt::DisplayProbe;
using platform::qt::QtSession;
using testsupport::EnvVar;

TEST(ChooseQtPlatformTest, TakesOnlyAPlatformThatCanStart) {
  struct Case {
    const char* name;
    std::string qpa;
    std::string session;
    bool x;
    bool wayland;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"nothing at all", "", "", false, false, std::nullopt},
      {"an X display", "", "", true, false, "xcb"},
      {"a Wayland display only", "", "", false, true, "wayland"},
      {"both, X session", "", "x11", true, true, "xcb"},
      {"both, Wayland session", "", "wayland", true, true, "wayland"},
      {"Wayland session without a compositor", "", "wayland", true, false, "xcb"},
      {"offscreen chosen", "offscreen", "", false, false, "offscreen"},
      {"offscreen with options", "offscreen:fontengine=freetype", "", false, false, "offscreen:fontengine=freetype"},
      {"xcb chosen, no X", "xcb", "", false, true, std::nullopt},
      {"xcb chosen, X there", "xcb", "", true, false, "xcb"},
      {"wayland chosen, none there", "wayland-egl", "", true, false, std::nullopt},
      {"a list: the first that can start", "wayland;xcb;offscreen", "", true, false, "xcb"},
      {"a list falling back to offscreen", "xcb;offscreen", "", false, false, "offscreen"},
      {"an empty entry is skipped", ";minimal", "", false, false, "minimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int x_probes = 0;
    // The X probe counts its calls so that the case can check whether an explicit platform looked
    // at a display at all; the fifth member stays null.
    DisplayProbe probe{c.qpa, c.session, [&] { ++x_probes; return c.x; }, [&] { return c.wayland; }, nullptr};
    EXPECT_EQ(ChooseQtPlatform(probe), c.chosen);
    // rfind with position 0 is a prefix test: any value starting with offscreen, options included.
    if (c.qpa.rfind("offscreen", 0) == 0) {
      EXPECT_EQ(x_probes, 0) << "an explicit platform touches no display";
    }
  }
}

// Nothing to connect to: no platform set, no X display, no Wayland socket.
struct NoDisplay {
  // A private runtime directory keeps a Wayland socket in the real one from being found.
  testsupport::TempDir runtime;
  EnvVar qpa{"QT_QPA_PLATFORM", std::nullopt};
  EnvVar display{"DISPLAY", std::nullopt};
  EnvVar wayland{"WAYLAND_DISPLAY", std::nullopt};
  EnvVar runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST(QtSessionTest, WithoutADisplayTheSessionIsNotReadyAndChangesNothing) {
  NoDisplay none;
  platform::testing::ScopedScriptedUserInterface ui;
  // The interface installed before is kept so that the test can check that a failed session leaves
  // exactly it in place.
  const auto before = platform::UserInterface();
  // Both with no platform named and with xcb named explicitly, the session must neither make an
  // application nor install anything.
  for (const std::optional<std::string>& qpa : {std::optional<std::string>(), std::optional<std::string>("xcb")}) {
    EnvVar platform("QT_QPA_PLATFORM", qpa);
    QtSession session;
    EXPECT_FALSE(session.Ready());
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(platform::WindowDispatcher(), nullptr);
    EXPECT_EQ(platform::UserInterface(), before);
  }
}

TEST(QtSessionTest, MakesTheApplicationInstallsTheWindowStandInsAndPutsAllBack) {
  EnvVar qpa("QT_QPA_PLATFORM", "offscreen");
  // The locale is set to C first so that any change the session makes to it would show.
  std::setlocale(LC_ALL, "C");
  platform::testing::ScopedScriptedUserInterface ui;
  const auto before = platform::UserInterface();
  {
    QtSession session;
    ASSERT_TRUE(session.Ready());
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    // While the session lives its dispatcher is the one installed globally, and it belongs to the
    // calling thread.
    EXPECT_EQ(platform::WindowDispatcher(), &session.WindowDispatcher());
    EXPECT_TRUE(session.WindowDispatcher().isDispatcherThread());
    EXPECT_NE(dynamic_cast<platform::qt::QtUserInterface*>(platform::UserInterface().get()), nullptr);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "the host's locale stays";
  }
  // The application stays for the life of the process: the web engine cannot start in another.
  QCoreApplication* const app = QCoreApplication::instance();
  EXPECT_NE(app, nullptr);
  // After the session ends the application stays, but the dispatcher and user interface it
  // installed are taken back out.
  EXPECT_EQ(platform::WindowDispatcher(), nullptr);
  EXPECT_EQ(platform::UserInterface(), before);
  // A second session uses it.
  QtSession again;
  EXPECT_TRUE(again.Ready());
  EXPECT_EQ(QCoreApplication::instance(), app);
  EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
  // A reused application still has the shared OpenGL contexts attribute that the first one was
  // given.
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
}

// The application the module made stays on the thread that made it: a session on another
// thread is not ready and changes nothing.
TEST(QtSessionTest, OnAnotherThreadThanTheApplicationsTheSessionIsNotReady) {
  EnvVar qpa("QT_QPA_PLATFORM", "offscreen");
  {
    QtSession first;
    ASSERT_TRUE(first.Ready());
  }
  const auto before = platform::UserInterface();
  bool ready = true;
  std::thread([&] {
    QtSession other;
    // The application was made on the main thread by the first session, so a session on this
    // thread is not ready.
    ready = other.Ready();
  }).join();
  EXPECT_FALSE(ready);
  EXPECT_EQ(platform::WindowDispatcher(), nullptr);
  EXPECT_EQ(platform::UserInterface(), before);
  QtSession again;
  // Back on the application's thread a new session is ready again, so the failed one left nothing
  // behind.
  EXPECT_TRUE(again.Ready());
}

TEST(QtSessionTest, TheHostsOwnApplicationIsUsedAndKept) {
  EnvVar qpa("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QApplication host(argc, argv);
  {
    QtSession session;
    EXPECT_TRUE(session.Ready());
  }
  // The session uses the host's application and, when it ends, leaves that very object as the
  // instance.
  EXPECT_EQ(QCoreApplication::instance(), &host);
}

TEST(QtSessionTest, AnApplicationWithoutWidgetsCannotShowTheWindows) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QCoreApplication host(argc, argv);
  QtSession session;
  // A QCoreApplication has no widgets, so the session refuses it and installs no dispatcher.
  EXPECT_FALSE(session.Ready());
  EXPECT_EQ(platform::WindowDispatcher(), nullptr);
}

// The WM_TRANSIENT_FOR property of an X window, 0 when it has none.
uint32_t TransientFor(xcb_connection_t* c, uint32_t window) {
  // Asks for one 32-bit item of type WINDOW from offset 0 without deleting the property.
  xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  uint32_t owner = 0;
  // Exactly 4 bytes means one window id was set; a missing reply or any other length gives 0.
  if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
    owner = *static_cast<uint32_t*>(xcb_get_property_value(reply));
  }
  // free accepts the null reply of a failed request.
  free(reply);
  return owner;
}

// Runs under an X server only (the ctest entry QtSessionTest.OwnerUnderXvfb starts one).
TEST(QtSessionTest, TheHostsWindowBecomesTheOwnerUnderX) {
  const DisplayProbe probe = platform::qt::SystemDisplayProbe();
  if (!probe.x_display_reachable()) GTEST_SKIP() << "no X display";
  EnvVar qpa("QT_QPA_PLATFORM", "xcb");
  // A separate X connection, not Qt's, makes the host's window and later reads the dialog's
  // property, as a foreign host program would.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t host_window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, host_window, screen->root, 0, 0, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, host_window);
  // The flush sends the create and map requests so that the window exists on the server before Qt
  // is asked to use it.
  xcb_flush(c);
  {
    QtSession session;
    ASSERT_TRUE(session.Ready());
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    QDialog dialog;
    const auto id = static_cast<uint32_t>(dialog.winId());
    // An owner of 0 is refused.
    EXPECT_FALSE(platform::qt::SetWindowOwner(id, 0));
    // An id that is not the dialog's window is refused.
    EXPECT_FALSE(platform::qt::SetWindowOwner(id + 12345, host_window));
    EXPECT_TRUE(platform::qt::SetWindowOwner(id, host_window));
    dialog.show();
    // The events let Qt show the window and write its properties before the property is read over
    // the other connection.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(TransientFor(c, id), host_window);
  }
  xcb_destroy_window(c, host_window);
  xcb_disconnect(c);
}

TEST(QtSessionTest, WithoutXOnlyTheApplicationsOwnWindowsCanOwn) {
  EnvVar qpa("QT_QPA_PLATFORM", "offscreen");
  QtSession session;
  ASSERT_TRUE(session.Ready());
  QDialog wizard;
  QDialog picker;
  const auto wizard_id = static_cast<uint32_t>(wizard.winId());
  const auto picker_id = static_cast<uint32_t>(picker.winId());
  // With no X server, 0x400001 belongs to no window of the application and is refused, leaving no
  // transient parent.
  EXPECT_FALSE(platform::qt::SetWindowOwner(wizard_id, 0x400001)) << "a foreign window";
  EXPECT_EQ(wizard.windowHandle()->transientParent(), nullptr);
  // A window cannot own itself.
  EXPECT_FALSE(platform::qt::SetWindowOwner(picker_id, picker_id));
  EXPECT_TRUE(platform::qt::SetWindowOwner(picker_id, wizard_id));
  // Between two of the application's own windows the owner becomes the Qt transient parent.
  EXPECT_EQ(picker.windowHandle()->transientParent(), wizard.windowHandle());
}

}  // namespace

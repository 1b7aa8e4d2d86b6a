#include "platform/qt/QtSession.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QPrintDialog>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DescriptorSnapshot.h"
#include "platform/DynamicLibrary.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/UserInterface.h"

// Qt's context that every context of the application shares with (QtGui's own, exported).
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace platform::qt {
namespace {

constexpr int kXConnectAttempts = 4;
constexpr int kXConnectRetryMs = 100;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

struct XConnection {
  xcb_connection_t* connection = nullptr;
  ~XConnection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

bool XDisplayReachable(XConnection& held) {
  if (held.connection != nullptr) return xcb_connection_has_error(held.connection) == 0;
  if (Env("DISPLAY").empty()) return false;
  // A server that has just lost its last client refuses connections while it resets; a few short
  // retries ride that out.
  for (int attempt = 0; attempt < kXConnectAttempts; ++attempt) {
    if (held.connection != nullptr) {
      xcb_disconnect(held.connection);
      std::this_thread::sleep_for(std::chrono::milliseconds(kXConnectRetryMs));
    }
    held.connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(held.connection) == 0) return true;
  }
  return false;
}

// The socket libwayland-client connects to: $WAYLAND_DISPLAY (default wayland-0), relative to
// $XDG_RUNTIME_DIR unless it is an absolute path.
bool WaylandSocketAnswers() {
  std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string path;
  if (name.front() == '/') {
    path = name;
  } else {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool WaylandPluginInstalled() {
  QStringList dirs{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  for (const QString& d : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts)) {
    dirs << d;
  }
  for (const QString& d : dirs) {
    if (!QDir(d + "/platforms").entryList({"libqwayland*"}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

bool UsablePlatform(std::string_view entry, const DisplayProbe& probe) {
  const std::string_view name = entry.substr(0, entry.find(':'));
  if (name.empty()) return false;
  if (name == "xcb") return probe.x_display_reachable && probe.x_display_reachable();
  if (name.substr(0, 7) == "wayland") return probe.wayland_display_reachable && probe.wayland_display_reachable();
  return true;
}

bool OnApplicationThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

DisplayProbe SystemDisplayProbe() {
  DisplayProbe p;
  p.qt_qpa_platform = Env("QT_QPA_PLATFORM");
  p.xdg_session_type = Env("XDG_SESSION_TYPE");
  auto x = std::make_shared<XConnection>();
  p.held = x;
  p.x_display_reachable = [x = x.get()] { return XDisplayReachable(*x); };
  p.wayland_display_reachable = [] { return WaylandSocketAnswers() && WaylandPluginInstalled(); };
  return p;
}

std::optional<std::string> ChooseQtPlatform(const DisplayProbe& probe) {
  if (!probe.qt_qpa_platform.empty()) {
    std::string_view list = probe.qt_qpa_platform;
    while (!list.empty()) {
      const size_t end = list.find(';');
      const std::string_view entry = list.substr(0, end);
      if (UsablePlatform(entry, probe)) return std::string(entry);
      if (end == std::string_view::npos) break;
      list.remove_prefix(end + 1);
    }
    return std::nullopt;
  }
  const bool wayland_session = probe.xdg_session_type == "wayland";
  if (wayland_session && UsablePlatform("wayland", probe)) return "wayland";
  if (UsablePlatform("xcb", probe)) return "xcb";
  if (!wayland_session && UsablePlatform("wayland", probe)) return "wayland";
  return std::nullopt;
}

namespace {

// QApplication keeps references to its argument count and vector for its whole life, so they live
// on the heap with it rather than in this library, which may be unloaded while the application
// stays. The vector and its texts are one block, which stays reachable through the vector when Qt
// takes the platform arguments out.
struct Arguments {
  char* argv[4] = {};
  int argc = 3;
  std::string words[3];
};

// The application this library made, with its arguments, and how many sessions are open; all of it
// is touched on the application's thread only.
QApplication* g_made_application = nullptr;
Arguments* g_made_arguments = nullptr;
int g_open_sessions = 0;
// Set when the library is being unloaded: the application then stays for a library loaded again.
std::atomic<bool> g_library_unloading{false};

// Makes the process's application, which stays until the process ends.
void MakeProcessApplication(const std::string& platform) {
  auto* args = new Arguments{{}, 3, {"Dorvane", "-platform", platform}};
  for (size_t i = 0; i < std::size(args->words); ++i) args->argv[i] = args->words[i].data();
  // The web views draw through contexts shared with the application's; this must precede it.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // QCoreApplication sets the C locale from the environment; the host's locale stays as it was.
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string locale = current != nullptr ? current : "C";
  g_made_application = new QApplication(args->argc, args->argv);
  g_made_arguments = args;
  std::setlocale(LC_ALL, locale.c_str());
  // The windows end their own loops; closing the last one must not end any other loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

// An exit handler: the application this library made ends when the process ends on its thread
// with no session open, and the web engine's threads end with it. Left alone, those threads go on
// running while the exit handlers of the libraries destroy what they use (the engine's own
// handler frees its drawing library's tracer, and a thread that draws after it reads freed
// memory). At an unload, which runs the library's exit handlers too, it does nothing.
void EndMadeApplicationAtExit() {
  if (g_library_unloading || !OnApplicationThread() || g_open_sessions != 0 ||
      QCoreApplication::instance() != g_made_application) {
    return;
  }
  delete std::exchange(g_made_application, nullptr);
  delete std::exchange(g_made_arguments, nullptr);
}

// The web engine draws through contexts shared with Qt's global share context, which its start-up
// routine makes while the application is made. A host that made its application before it loaded
// the module never ran that routine, and the engine's first view would read a context that is not
// there. The context is then made here as the routine makes it: installed also when the platform
// gives it no native context (offscreen, minimal), where the engine draws in software. It stays
// for the life of the process, as the engine's own does. True when Qt has the context.
bool EnsureEngineShareContext() {
  if (qt_gl_global_share_context() == nullptr) {
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  return qt_gl_global_share_context() != nullptr;
}

}  // namespace

struct QtSession::Impl {
  // What was open before the session: the web engine opens its sockets, pipes and files during
  // sessions, and none of them carries close-on-exec.
  DescriptorSnapshot before;
  std::unique_ptr<QtDispatcher> dispatcher;
  Dispatcher* previous_dispatcher = nullptr;
  std::shared_ptr<IUserInterface> previous_ui;
};

QtSession::QtSession() : impl_(std::make_unique<Impl>()) {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(existing) == nullptr || !OnApplicationThread()) return;
  } else {
    const DisplayProbe probe = SystemDisplayProbe();
    const std::optional<std::string> platform = ChooseQtPlatform(probe);
    if (!platform) return;
    MakeProcessApplication(*platform);
  }
  if (!EnsureEngineShareContext()) return;
  ++g_open_sessions;
  impl_->dispatcher = std::make_unique<QtDispatcher>();
  impl_->previous_dispatcher = SetWindowDispatcher(impl_->dispatcher.get());
  impl_->previous_ui = SetUserInterface(std::make_shared<QtUserInterface>());
}

QtSession::~QtSession() {
  if (impl_->dispatcher) {
    SetUserInterface(impl_->previous_ui);
    SetWindowDispatcher(impl_->previous_dispatcher);
    impl_->dispatcher.reset();
    // Objects the session's windows left for deletion go now, while their code is still loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A program that the host starts later would keep the engine's sockets open, and with them
    // the engine's helper processes alive after the host has ended, for as long as it runs.
    impl_->before.MarkOpenedSinceCloseOnExec();
    --g_open_sessions;
    // Exit handlers run in the reverse order of their registration, so this one, registered after
    // every handler the engine registered during the session, runs before them.
    if (g_made_application != nullptr) std::atexit(EndMadeApplicationAtExit);
  }
}

bool QtSession::Ready() const { return impl_->dispatcher != nullptr; }

Dispatcher& QtSession::WindowDispatcher() { return *impl_->dispatcher; }

void KeepApplicationPastUnload() noexcept { g_library_unloading = true; }

void KeepQtLoaded() noexcept {
  // Widgets, D-Bus, print support and the web engine's widgets hold the rest of Qt, and what Qt
  // needs, through their dependencies.
  for (const void* symbol : {static_cast<const void*>(&QApplication::staticMetaObject),
                             static_cast<const void*>(&QDBusConnection::staticMetaObject),
                             static_cast<const void*>(&QPrintDialog::staticMetaObject),
                             static_cast<const void*>(&QWebEngineView::staticMetaObject),
                             static_cast<const void*>(&QWebEngineProfile::staticMetaObject)}) {
    KeepLibraryLoaded(symbol);
  }
}

bool SetWindowOwner(uint32_t window, uint32_t owner) {
  if (window == 0 || owner == 0 || window == owner || !OnApplicationThread()) return false;
  QWindow* ours = nullptr;
  QWindow* own_owner = nullptr;
  for (QWindow* w : QGuiApplication::allWindows()) {
    if (w->handle() == nullptr) continue;
    if (w->winId() == static_cast<WId>(window)) ours = w;
    if (w->winId() == static_cast<WId>(owner)) own_owner = w;
  }
  if (ours == nullptr) return false;
  if (own_owner != nullptr) {
    ours->setTransientParent(own_owner);
    return true;
  }
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return false;
  QWindow* foreign = QWindow::fromWinId(static_cast<WId>(owner));
  if (foreign == nullptr) return false;
  // The stand-in for the owner goes with the window it owns.
  foreign->QObject::setParent(ours);
  ours->setTransientParent(foreign);
  return true;
}

}  // namespace platform::qt

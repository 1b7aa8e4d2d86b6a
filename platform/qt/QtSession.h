#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Dispatcher.h"

// What the module's windows need from Qt for the length of one export call.
namespace platform::qt {

// What the choice of the Qt platform plugin depends on. The probes run only when needed, so an
// explicitly chosen platform such as offscreen never touches a display.
struct DisplayProbe {
  std::string qt_qpa_platform;   // $QT_QPA_PLATFORM
  std::string xdg_session_type;  // $XDG_SESSION_TYPE
  std::function<bool()> x_display_reachable;
  std::function<bool()> wayland_display_reachable;  // a Wayland compositor answers and Qt has the plugin
  // What the probes keep open until the platform has started: an X server whose last client
  // leaves resets itself, and a connection made during the reset fails.
  std::shared_ptr<void> held;
};

// The probe of this process: its environment, an X connection on $DISPLAY (held open), a
// connection attempt on the Wayland socket.
DisplayProbe SystemDisplayProbe();

// The platform to start Qt with (the value of its -platform argument), or nullopt when none can
// work. $QT_QPA_PLATFORM, a list separated by ";", is taken entry by entry: "xcb" needs a reachable
// X display and "wayland..." a reachable Wayland display; any other platform is taken as it is.
// Without $QT_QPA_PLATFORM, Wayland is taken in a Wayland session, else X, else Wayland.
// Qt itself ends the process when its platform cannot start, hence the choice in advance.
std::optional<std::string> ChooseQtPlatform(const DisplayProbe& probe);

// For its lifetime: a QApplication on this thread, a QtDispatcher installed as the window
// dispatcher and a QtUserInterface as the user interface (the previous ones come back at the end).
// The application is made when the process has none, with the platform ChooseQtPlatform gives and
// Qt::AA_ShareOpenGLContexts (the web views need it), keeping the process's C locale; it then
// stays for the life of the process, since the web engine cannot start again in a second one, and
// later sessions on the same thread use it. When the process ends on that thread with no session
// open and the library still loaded, the application is destroyed at the start of the exit
// handlers, which ends the web engine's threads before the libraries' own handlers run. It holds nothing of the caller's code (its arguments
// live on the heap), so the library that made it can be unloaded. A host's own QApplication is used
// as it is; where Qt then has no global share context (the web engine was loaded after the
// application was made, so its start-up routine never ran), the session makes and installs the one
// the engine's views need. At its end every descriptor opened during a ready session (the web
// engine's sockets, pipes and files above all) is marked close-on-exec, so that no program the host
// starts later inherits one. Not ready, and changing nothing, when no platform can start, or when
// the process's application is not a QApplication or lives on another thread.
class QtSession {
 public:
  QtSession();
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  bool Ready() const;
  // The dispatcher installed for the session. Ready sessions only.
  Dispatcher& WindowDispatcher();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Told by the library's unload routine: the application it made stays past the unload, for a
// library loaded again, and its exit handlers, which the unload runs, leave it alone.
void KeepApplicationPastUnload() noexcept;

// Keeps the Qt libraries loaded until the process ends, also when the library that brought them in
// is unloaded: Qt, its web engine and the libraries under them do not support being unloaded
// (their threads, exit handlers and allocations outlive an unload). The caller itself stays
// unloadable.
void KeepQtLoaded() noexcept;

// Makes owner the transient parent of the application's window whose id is window, before that
// window is shown: owner is another window of the application, or a window of another program (an
// X11 window id), which only the X11 platform knows. Ids of 0, a window id of no window of the
// application, and a foreign owner elsewhere change nothing and give false.
bool SetWindowOwner(uint32_t window, uint32_t owner);

}  // namespace platform::qt

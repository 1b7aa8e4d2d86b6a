#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::qt::testing {

// Drives the application's windows from a script, as a user would, for the demo and the tests.
// Test tooling: only dorvane-host and the tests link it, never the module. A QTimer plays the
// script inside the event loop of the open window. Steps are separated by ";" or line breaks; a
// step is a command and its arguments separated by blanks ("..." quotes an argument that holds
// blanks):
//
//   click NAME              click the button NAME once it is visible and enabled, or, while a
//                           popup menu is open, its item (action) NAME once it is enabled
//   select NAME ROW         select row ROW (from 0) of the item view NAME, as a click on it does,
//                           or tab ROW of the tab bar NAME
//   answer BUTTON [CAPTION] press ok, cancel, yes or no in the message box that is open (whose
//                           caption must then be CAPTION)
//   wait NAME [enabled]     wait until the widget NAME is visible (a wizard page: ts_XML, ...),
//                           with "enabled" until it is visible and enabled
//   waitfile PATH TEXT      wait until the file PATH holds TEXT (a log that another program
//                           writes, so that a step follows what happens outside the window)
//   text NAME TEXT          wait until the HTML view NAME shows a page whose text holds TEXT
//   key KEY                 press and release KEY (Return, Escape, Tab, ... as QKeySequence
//                           spells them) in the focused widget of the active window
//   close                   close the active window as its close box does
//   exit                    end the application as a host does (QCoreApplication::exit): every
//                           event loop returns, the open window's modal loop too, without any
//                           close of the window's own
//   pause MS                wait MS milliseconds
//
// Widgets are found by object name in the active modal window (the wizard, a picker, a box), so
// a step waits while another window is in front. Each step waits at most 30 s. The autopilot
// writes to standard output, one key=value line each: every box it answers
// (autopilot.box.caption, autopilot.box.text), the end (autopilot.done=number of steps) or a
// failure (autopilot.failed=step, its text and the reason). After a failure it closes the modal
// windows, answering their questions, so that the call that opened them returns.
class Autopilot {
 public:
  struct Step {
    std::string command;
    std::vector<std::string> args;
    std::string text;  // the step as written, for the reports
  };

  // The steps of the script; false with the reason in error when a step is not understood.
  static bool Parse(std::string_view script, std::vector<Step>& steps, std::string& error);

  // Starts playing once the thread's event loop runs. A Qt application must exist.
  explicit Autopilot(std::vector<Step> steps);
  ~Autopilot();
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Arms an autopilot for the window that the module opens next: a script that parses is played
// once the Qt application exists (at once when it does already; else the application's
// construction, wherever in the process it happens, starts it through Qt's start-up routines), and
// ends at DisarmAutopilot or with the application, whichever comes first, reporting as the
// autopilot does. An empty script arms nothing; one that does not parse is reported
// (autopilot.failed) and plays nothing. Arming again ends the one before. On the windows' thread.
void ArmAutopilot(std::string_view script);
void DisarmAutopilot();

// ArmAutopilot for the lifetime of the object.
class ArmedAutopilot {
 public:
  explicit ArmedAutopilot(std::string_view script) { ArmAutopilot(script); }
  ~ArmedAutopilot() { DisarmAutopilot(); }
  ArmedAutopilot(const ArmedAutopilot&) = delete;
  ArmedAutopilot& operator=(const ArmedAutopilot&) = delete;
};

}  // namespace platform::qt::testing

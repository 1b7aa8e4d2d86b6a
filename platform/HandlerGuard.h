#pragma once

#include <exception>
#include <string>
#include <utility>

// What a window does with an exception that its event handler raises: the form library's rule, an
// error box with the exception's message, after which the window goes on. The box goes through the
// module-wide user interface (platform/UserInterface.h), so this stays free of Qt and serves the
// wizard, the picker and the updater alike.
namespace platform {

// The text by which the user sees an exception: the message of a std::exception, or
// kUnexpectedErrorText for one whose message is empty, for an exception of another type and for
// no exception. It serves wherever an exception of any type must become text for the user (a
// window's box, the error of a send thread). Any thread.
inline constexpr const char* kUnexpectedErrorText = "Wystąpił nieoczekiwany błąd.";
std::string ExceptionText(std::exception_ptr error);

// Shows ExceptionText(error) in a box with the error icon and an OK button, captioned caption.
// Never raises. The window thread.
void ShowException(std::exception_ptr error, const std::string& caption) noexcept;

// Runs an event handler of a window. An exception that it raises goes no further than here: it is
// shown by ShowException with the caption, so it never reaches the toolkit's event loop. The
// window thread.
template <class F>
void GuardHandler(const std::string& caption, F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    ShowException(std::current_exception(), caption);
  }
}

}  // namespace platform

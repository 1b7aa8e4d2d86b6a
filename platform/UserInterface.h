#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What the system's code needs of the desktop: message boxes, the screen cursor, the mouse
// position and the file manager. The Qt implementation serves the real windows; tests install a
// scripted one. Every call comes from the window thread (the host's thread).
namespace platform {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// Screen cursor ids, as the form library numbers them.
inline constexpr int kCursorDefault = 0;
inline constexpr int kCursorHourGlass = -11;

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;

  // Shows a modal message box over the active window with the text (UTF-8), caption (UTF-8) and
  // Windows flags (platform/MessageBox.h); returns the id of the button that closed it. When no
  // box can be shown, returns the id of the cancelling button (Cancel, No, or OK for an OK box).
  virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;

  // The cursor shown over the application's windows, and setting it.
  virtual int ScreenCursor() = 0;
  virtual void SetScreenCursor(int cursor) = 0;

  // The mouse position on the screen; false when it cannot be read.
  virtual bool CursorPosition(ScreenPoint& point) = 0;

  // Opens the folder that holds the file in the desktop's file manager with the file selected;
  // false when the request could not be handed over.
  virtual bool ShowFileInFileManager(const std::string& path) = 0;
};

// The module-wide user interface. Until one is installed, a headless one answers: it shows nothing,
// message boxes return the cancelling button, and the cursor is remembered only.
std::shared_ptr<IUserInterface> UserInterface();

// Installs ui (nullptr goes back to the headless one) and returns the one installed before.
std::shared_ptr<IUserInterface> SetUserInterface(std::shared_ptr<IUserInterface> ui);

// The id that a box with these flags returns when it is dismissed without a choice.
int CancelButtonFor(uint32_t flags);

}  // namespace platform

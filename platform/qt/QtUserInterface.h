#pragma once

#include <cstdint>
#include <string>

#include "platform/UserInterface.h"

namespace platform::qt {

// The user interface of the Qt windows. Message boxes are QMessageBox windows over the active
// modal window, with the caller's caption, the buttons and icon that the Windows flags name, and
// the text shown as plain text. The busy cursor is the application's override cursor. The file
// manager is asked over D-Bus (org.freedesktop.FileManager1.ShowItems); when no file manager
// answers there, xdg-open is started detached on the file's folder with an argument list, holding
// no descriptor of this process but the standard ones.
//
// Boxes and cursors need the Qt application's thread; called from any other thread (or without an
// application) a box is not shown and returns its cancelling button. Destroying the object takes
// back an override cursor it still holds.
class QtUserInterface final : public IUserInterface {
 public:
  QtUserInterface() = default;
  ~QtUserInterface() override;
  QtUserInterface(const QtUserInterface&) = delete;
  QtUserInterface& operator=(const QtUserInterface&) = delete;

  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  int ScreenCursor() override;
  void SetScreenCursor(int cursor) override;
  bool CursorPosition(ScreenPoint& point) override;
  bool ShowFileInFileManager(const std::string& path) override;

 private:
  int cursor_ = kCursorDefault;
  bool override_set_ = false;
};

}  // namespace platform::qt

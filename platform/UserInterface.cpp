/*
 * Holds the module-wide user interface in a lazily created InstalledService that starts with a
 * headless implementation. It also maps message-box flags to the button a dismissed box returns.
 * SetUserInterface swaps in a new interface and hands back the old one.
 */
#include "platform/UserInterface.h"

#include "platform/MessageBox.h"
#include "platform/Service.h"

namespace platform {
namespace {

class HeadlessUserInterface : public IUserInterface {
 public:
  int MessageBox(const std::string&, const std::string&, uint32_t flags) override {
    // Nothing is shown, so the box counts as dismissed: a Yes/No box answers No and an OK box
    // answers OK.
    return CancelButtonFor(flags);
  }
  int ScreenCursor() override { return cursor_; }
  void SetScreenCursor(int cursor) override { cursor_ = cursor; }
  bool CursorPosition(ScreenPoint&) override { return false; }
  bool ShowFileInFileManager(const std::string&) override { return false; }

 private:
  int cursor_ = kCursorDefault;
};

InstalledService<std::shared_ptr<IUserInterface>>& Installed() {
  // A function-local static is built on first use, so a call made during other static
  // initialisation still finds a service.
  static InstalledService<std::shared_ptr<IUserInterface>> service(std::make_shared<HeadlessUserInterface>());
  return service;
}

}  // namespace

std::shared_ptr<IUserInterface> UserInterface() { return Installed().Get(); }

std::shared_ptr<IUserInterface> SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  // A null ui installs a fresh headless object rather than a null entry, so its remembered cursor
  // starts again at kCursorDefault.
  return Installed().Exchange(ui ? std::move(ui) : std::make_shared<HeadlessUserInterface>());
}

int CancelButtonFor(uint32_t flags) {
  // Only the button bits choose the answer; icon and other flag bits are masked off.
  switch (flags & mb::kButtonsMask) {
    case mb::kOk:
      return mb::kIdOk;
    case mb::kYesNo:
      return mb::kIdNo;
    default:
      return mb::kIdCancel;
  }
}

}  // namespace platform

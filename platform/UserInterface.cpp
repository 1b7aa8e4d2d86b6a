#include "platform/UserInterface.h"

#include <mutex>

#include "platform/MessageBox.h"

namespace platform {
namespace {

class HeadlessUserInterface : public IUserInterface {
 public:
  int MessageBox(const std::string&, const std::string&, uint32_t flags) override {
    return CancelButtonFor(flags);
  }
  int ScreenCursor() override { return cursor_; }
  void SetScreenCursor(int cursor) override { cursor_ = cursor; }
  bool CursorPosition(ScreenPoint&) override { return false; }
  bool ShowFileInFileManager(const std::string&) override { return false; }

 private:
  int cursor_ = kCursorDefault;
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<IUserInterface> ui = std::make_shared<HeadlessUserInterface>();
};

Installed& State() {
  static Installed state;
  return state;
}

}  // namespace

std::shared_ptr<IUserInterface> UserInterface() {
  Installed& s = State();
  std::lock_guard lock(s.mutex);
  return s.ui;
}

std::shared_ptr<IUserInterface> SetUserInterface(std::shared_ptr<IUserInterface> ui) {
  Installed& s = State();
  std::lock_guard lock(s.mutex);
  auto previous = s.ui;
  s.ui = ui ? std::move(ui) : std::make_shared<HeadlessUserInterface>();
  return previous;
}

int CancelButtonFor(uint32_t flags) {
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

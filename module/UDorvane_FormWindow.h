#pragma once

#include <cstdint>
#include <memory>

#include "module/UDorvane_Form.h"

class TDorvane_FormDialog;

// The wizard window as the exported functions see it, without Qt: it is created hidden on the
// thread of a running Qt application, its form gets its properties, then it is shown modally.
class TDorvane_FormWindow {
 public:
  explicit TDorvane_FormWindow(platform::Dispatcher& dispatcher);
  ~TDorvane_FormWindow();
  TDorvane_FormWindow(const TDorvane_FormWindow&) = delete;
  TDorvane_FormWindow& operator=(const TDorvane_FormWindow&) = delete;

  TDorvane_Form& Form();
  // The window's id on the display (an X11 window id under X), for SetOwnerWindow.
  uint32_t Handle();
  // Centres the window on its screen and runs it modally until it closes.
  TModalResult ShowModal();

 private:
  std::unique_ptr<TDorvane_FormDialog> dialog_;
};

/*
 * Hides the Qt dialog from callers without Qt: it builds the dialog at construction, passes on its
 * form and display id, and runs it modally, turning exec()'s code back into a TModalResult.
 */
#include "module/UDorvane_FormWindow.h"

#include <QScreen>

#include "module/UDorvane_FormDialog.h"

TDorvane_FormWindow::TDorvane_FormWindow(platform::Dispatcher& dispatcher)
    : dialog_(std::make_unique<TDorvane_FormDialog>(dispatcher)) {}

TDorvane_FormWindow::~TDorvane_FormWindow() = default;

TDorvane_Form& TDorvane_FormWindow::Form() { return dialog_->Form(); }

uint32_t TDorvane_FormWindow::Handle() { return static_cast<uint32_t>(dialog_->winId()); }

TModalResult TDorvane_FormWindow::ShowModal() {
  if (const QScreen* screen = dialog_->screen()) {
    const QRect area = screen->availableGeometry();
    // rect() is in local coordinates, so its centre is half the size: a 400x300 window in an area
    // centred at (960,520) moves to (760,370).
    dialog_->move(area.center() - dialog_->rect().center());
  }
  switch (dialog_->exec()) {
    case static_cast<int>(TModalResult::mrOk):
      return TModalResult::mrOk;
    case static_cast<int>(TModalResult::mrCancel):
      return TModalResult::mrCancel;
    // Any other code becomes mrNone.
    default:
      return TModalResult::mrNone;
  }
}

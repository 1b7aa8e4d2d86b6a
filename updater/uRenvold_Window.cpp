/*
 * Qt window that implements IRenvoldView for TRenvold_Form and owns that logic object. The
 * constructor lays out the controls at fixed positions for a 595 by 292 client area, creates the
 * form, connects the buttons and runs FormCreate, which scans. The first show runs FormShow, which
 * fills the list, and every handler of the logic runs inside Guard, so an exception becomes an
 * error box and the window keeps running. Each list item stores its record index in Qt::UserRole
 * for RowRecord. Resizing stretches the list and panel and moves the buttons by the growth
 * measured from the design size.
 */
#include "updater/uRenvold_Window.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <utility>

#include "platform/HandlerGuard.h"

namespace {

// The design size of the client area; resizeEvent measures the growth of the window from these
// values.
constexpr int kClientWidth = 595;
constexpr int kClientHeight = 292;

// The string's size is passed explicitly, so the conversion does not stop at an embedded null
// byte.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

template <class F>
void RenvoldWindow::Guard(F&& handler) {
  platform::GuardHandler(title_, std::forward<F>(handler));
}

RenvoldWindow::RenvoldWindow(const std::string& title) : title_(title) {
  setObjectName("Renvold_Form");
  setWindowTitle(QString::fromUtf8(
      "Aktualizacja programów Zefy Tarv o nowszą wysyłkę do  e-Deklaracji (TLS 1.2  -  1.07.2017)"));
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  resize(kClientWidth, kClientHeight);

  label_ = new QLabel(QString::fromUtf8("Znalezione \"Zefy Tarv\" możliwe do aktualizacji (wymagające aktualizacji są "
                                        "zaznaczone)"),
                      this);
  label_->setObjectName("Label1");
  label_->setGeometry(8, 16, 412, 13);

  list_ = new QListWidget(this);
  list_->setObjectName("clbZEFY");
  list_->setGeometry(8, 35, 576, 214);

  update_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "Aktualizuj", this);
  update_->setObjectName("bUpdate");
  update_->setGeometry(8, 259, 97, 25);

  close_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "Zamknij", this);
  close_->setObjectName("BitBtn1");
  close_->setGeometry(493, 259, 91, 25);

  panel_ = new QLabel("Nie znaleziono Zefy", this);
  panel_->setObjectName("Panel1");
  panel_->setAlignment(Qt::AlignCenter);
  panel_->setFrameShape(QFrame::Panel);
  panel_->setFrameShadow(QFrame::Raised);
  panel_->setAutoFillBackground(true);
  panel_->setGeometry(157, 119, 253, 41);
  panel_->hide();

  // The form is created after the widgets, and it keeps a reference to this window as its view.
  form_ = std::make_unique<TRenvold_Form>(*this, title);
  connect(update_, &QPushButton::clicked, this, [this] { Guard([this] { form_->bUpdateClick(); }); });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  // Scanning runs in the constructor; if it throws, the error box appears and construction still
  // completes.
  Guard([this] { form_->FormCreate(); });
}

RenvoldWindow::~RenvoldWindow() = default;

void RenvoldWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // shown_ makes the list fill happen only on the first show, so hiding and showing again keeps
  // the current ticks.
  if (!shown_) {
    shown_ = true;
    Guard([this] { form_->FormShow(); });
  }
}

// The controls keep their distances to the edges they are anchored to.
void RenvoldWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int dw = width() - kClientWidth;
  const int dh = height() - kClientHeight;
  // For 800 by 400 the growth is 205 by 108, so the list becomes 781 by 322 and the buttons move
  // down by 108, with Zamknij also moving right by 205.
  list_->setGeometry(8, 35, 576 + dw, 214 + dh);
  update_->move(8, 259 + dh);
  close_->move(493 + dw, 259 + dh);
  panel_->setGeometry(157, 119, 253 + dw, 41 + dh);
}

void RenvoldWindow::SetRows(const std::vector<Row>& rows) {
  // Repainting is held off while the list is cleared and refilled.
  list_->setUpdatesEnabled(false);
  list_->clear();
  for (const Row& r : rows) {
    auto* item = new QListWidgetItem(FromUtf8(r.Text), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(r.Checked ? Qt::Checked : Qt::Unchecked);
    // The record index is stored in the item, so RowRecord returns it regardless of the row's
    // position.
    item->setData(Qt::UserRole, r.Record);
  }
  list_->setUpdatesEnabled(true);
}

int RenvoldWindow::RowCount() const { return list_->count(); }

// The row must lie below RowCount, since item returns null for any other row and this dereferences
// the result without checking.
bool RenvoldWindow::RowChecked(int row) const { return list_->item(row)->checkState() == Qt::Checked; }

int RenvoldWindow::RowRecord(int row) const { return list_->item(row)->data(Qt::UserRole).toInt(); }

void RenvoldWindow::SetRowChecked(int row, bool checked) {
  list_->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void RenvoldWindow::ClearSelection() { list_->clearSelection(); }

void RenvoldWindow::SetNotFoundPanelVisible(bool visible) {
  panel_->setVisible(visible);
  // The panel overlaps the list, so it is raised to stay on top when shown.
  if (visible) panel_->raise();
}

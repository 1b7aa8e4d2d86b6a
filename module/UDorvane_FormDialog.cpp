#include "module/UDorvane_FormDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt/QtDispatcher.h"

namespace {

constexpr int kListItemHeight = 15;
constexpr int kButtonHeight = 27;
constexpr int kSplitterMinSize = 30;

// List box entries of a fixed height.
class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kListItemHeight};
  }
};

// A bar between a panel at the top and the control that fills the rest: dragging it changes the
// panel's height, leaving both at least kSplitterMinSize pixels high.
class SplitterBar final : public QWidget {
 public:
  SplitterBar(QWidget* panel, QWidget* filler, int height) : panel_(panel), filler_(filler) {
    setFixedHeight(height);
    setCursor(Qt::SplitVCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    start_y_ = e->globalPosition().toPoint().y();
    start_height_ = panel_->height();
    room_ = filler_->height() - kSplitterMinSize;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    const int wanted = start_height_ + e->globalPosition().toPoint().y() - start_y_;
    panel_->setFixedHeight(std::clamp(wanted, kSplitterMinSize, std::max(kSplitterMinSize, start_height_ + room_)));
  }

 private:
  QWidget* panel_;
  QWidget* filler_;
  int start_y_ = 0;
  int start_height_ = 0;
  int room_ = 0;
};

// The banner of the header band.
QPixmap BannerPicture() {
  QPixmap picture(700, 91);
  QPainter p(&picture);
  QLinearGradient gradient(0, 0, picture.width(), 0);
  gradient.setColorAt(0, QColor(0, 51, 102));
  gradient.setColorAt(1, QColor(0, 102, 170));
  p.fillRect(picture.rect(), gradient);
  p.setPen(Qt::white);
  QFont font("Arial", 26, QFont::Bold);
  p.setFont(font);
  p.drawText(picture.rect().adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Dorvane");
  return picture;
}

QWidget* Panel(const char* name, int height) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  panel->setFixedHeight(height);
  return panel;
}

QLabel* Caption(const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setFixedHeight(17);
  return label;
}

QListWidget* EntryList(const char* name) {
  auto* list = new QListWidget;
  list->setObjectName(name);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new FixedHeightDelegate(list));
  return list;
}

QTextBrowser* HtmlView(const char* name, const char* font) {
  auto* view = new QTextBrowser;
  view->setObjectName(name);
  view->setFont(QFont(font, 9));
  view->setFocusPolicy(Qt::StrongFocus);
  return view;
}

// A button of the given size, with its picture right of its text when glyph_right is set.
QPushButton* Button(const char* name, const char* text, int width, QStyle::StandardPixmap glyph, bool glyph_right) {
  auto* button = new QPushButton(QString::fromUtf8(text));
  button->setObjectName(name);
  button->setFixedSize(width, kButtonHeight);
  if (glyph != QStyle::SP_CustomBase) button->setIcon(button->style()->standardIcon(glyph));
  if (glyph_right) button->setLayoutDirection(Qt::RightToLeft);
  return button;
}

QHBoxLayout* ButtonRow(QWidget* panel) {
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(7, 7, 7, 7);
  row->setSpacing(7);
  return row;
}

QVBoxLayout* Column(QWidget* widget) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// ---- The send grid's cells (sg_SendDrawCell) ----

// Draws a cell of the send grid: the background the grid prepared for it, then its text
// word-wrapped from the top, an ampersand as a plain character, and the status column's "200" in
// bold green and its rejections in bold red.
class SendCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const TSendGridCellStyle look = SendGridCellStyle(index.column(), index.row() + 1, text.toStdString());
    painter->save();
    QFont font = opt.font;
    QColor color = opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    if (look.bold) {
      font.setBold(true);
      color = QColor::fromRgb(look.color);
    }
    painter->setFont(font);
    painter->setPen(color);
    const QRect area = opt.rect.adjusted(2, 2, -2, -2);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    painter->restore();
  }
};

}  // namespace

TDorvane_FormDialog::TDorvane_FormDialog(platform::Dispatcher& dispatcher, QWidget* parent)
    : TDorvane_FormDialog(dispatcher, DefaultSendServices(dispatcher), parent) {}

TDorvane_FormDialog::TDorvane_FormDialog(platform::Dispatcher& dispatcher, TSendServices services, QWidget* parent)
    : QDialog(parent) {
  Build();
  form_ = std::make_unique<TDorvane_Form>(*this, dispatcher, std::move(services));
}

TDorvane_FormDialog::~TDorvane_FormDialog() {
  Guard([this] { form_->FormDestroy(); });
  form_.reset();
}

template <class F>
void TDorvane_FormDialog::Guard(F&& handler) {
  if (!form_) return;
  try {
    handler();
  } catch (...) {
    platform::qt::ReportException(std::current_exception());
  }
}

void TDorvane_FormDialog::Register(TControl control, QWidget* widget) { controls_[control] = widget; }

void TDorvane_FormDialog::Build() {
  setObjectName("Dorvane_Form");
  setWindowTitle("Dorvane");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFont(QFont("Arial", 9));
  resize(706, 539);
  setMinimumSize(500, 350);

  auto* header = Panel("p_Header", 91);
  auto* image = new QLabel;
  image->setObjectName("Image1");
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(BannerPicture());
  Column(header)->addWidget(image);

  page_control_ = new QStackedWidget;
  page_control_->setObjectName("PageControl");
  pages_[0] = BuildXmlPage();
  pages_[1] = BuildSignedDataPage();
  pages_[2] = BuildSendPage();
  for (QWidget* page : pages_) page_control_->addWidget(page);

  QVBoxLayout* window = Column(this);
  window->addWidget(header);
  window->addWidget(page_control_, 1);

  for (TControl c : {TControl::b_Sign, TControl::b_SaveXML, TControl::b_Send, TControl::BitBtn4,
                     TControl::b_BreakResume, TControl::bClose}) {
    ConnectButton(c);
  }
  connect(static_cast<QCheckBox*>(Control(TControl::cb_ResumeContinue)), &QCheckBox::clicked, this,
          [this] { Guard([this] { form_->Click(TControl::cb_ResumeContinue); }); });
  connect(List(TControl::lb_XML), &QListWidget::currentRowChanged, this, [this] {
    if (!updating_) Guard([this] { form_->lb_XMLClick(); });
  });
  connect(List(TControl::lb_SignedData), &QListWidget::currentRowChanged, this, [this] {
    if (!updating_) Guard([this] { form_->lb_SignedDataClick(); });
  });
  connect(static_cast<QTabBar*>(Control(TControl::TabControl1)), &QTabBar::currentChanged, this, [this] {
    if (!updating_) Guard([this] { form_->TabControl1Change(); });
  });
}

QWidget* TDorvane_FormDialog::BuildXmlPage() {
  auto* page = new QWidget;
  page->setObjectName("ts_XML");

  QWidget* top = Panel("p_XMLTop", 89);
  QListWidget* list = EntryList("lb_XML");
  QVBoxLayout* top_column = Column(top);
  top_column->addWidget(Caption("Label1", "  Lista danych do podpisania:"));
  top_column->addWidget(list);

  auto* tabs = new QTabBar;
  tabs->setObjectName("TabControl1");
  tabs->setFixedHeight(25);
  tabs->setExpanding(false);
  tabs->addTab("HTML");
  tabs->addTab("Formularz");
  tabs->setCurrentIndex(0);

  QTextBrowser* view = HtmlView("hv_XML", "Arial");
  auto* splitter = new SplitterBar(top, view, 6);
  splitter->setObjectName("spl_XMLTop");
  top->hide();
  splitter->hide();

  QWidget* bottom = Panel("p_XMLBottom", 41);
  QPushButton* sign = Button("b_Sign", "Podpisz", 113, QStyle::SP_DialogApplyButton, true);
  QPushButton* save = Button("b_SaveXML", "Zapisz XML", 91, QStyle::SP_CustomBase, false);
  QHBoxLayout* row = ButtonRow(bottom);
  row->addStretch(1);
  row->addWidget(save);
  row->addWidget(sign);

  QVBoxLayout* column = Column(page);
  column->addWidget(top);
  column->addWidget(splitter);
  column->addWidget(tabs);
  column->addWidget(view, 1);
  column->addWidget(bottom);

  Register(TControl::p_XMLTop, top);
  Register(TControl::spl_XMLTop, splitter);
  Register(TControl::lb_XML, list);
  Register(TControl::TabControl1, tabs);
  Register(TControl::hv_XML, view);
  Register(TControl::b_Sign, sign);
  Register(TControl::b_SaveXML, save);
  return page;
}

QWidget* TDorvane_FormDialog::BuildSignedDataPage() {
  auto* page = new QWidget;
  page->setObjectName("ts_SignedData");

  QWidget* top = Panel("p_SignedDataTop", 87);
  QListWidget* list = EntryList("lb_SignedData");
  QVBoxLayout* top_column = Column(top);
  top_column->addWidget(Caption("Label2", "  Lista danych podpisanych i gotowych do wysłania:"));
  top_column->addWidget(list);

  QTextBrowser* view = HtmlView("hv_SignedData", "Courier New");
  auto* splitter = new SplitterBar(top, view, 4);
  splitter->setObjectName("spl_SignedData");
  top->hide();
  splitter->hide();

  QWidget* bottom = Panel("Panel3", 41);
  QPushButton* send = Button("b_Send", "Wyślij", 113, QStyle::SP_ArrowForward, true);
  QPushButton* back = Button("BitBtn4", "Cofnij", 89, QStyle::SP_ArrowBack, false);
  QHBoxLayout* row = ButtonRow(bottom);
  row->addWidget(back);
  row->addStretch(1);
  row->addWidget(send);

  QVBoxLayout* column = Column(page);
  column->addWidget(top);
  column->addWidget(splitter);
  column->addWidget(view, 1);
  column->addWidget(bottom);

  Register(TControl::p_SignedDataTop, top);
  Register(TControl::spl_SignedData, splitter);
  Register(TControl::lb_SignedData, list);
  Register(TControl::hv_SignedData, view);
  Register(TControl::b_Send, send);
  Register(TControl::BitBtn4, back);
  return page;
}

QWidget* TDorvane_FormDialog::BuildSendPage() {
  auto* page = new QWidget;
  page->setObjectName("ts_Send");

  sg_send_ = new QTableWidget(1, 5);
  sg_send_->setObjectName("sg_Send");
  sg_send_->setHorizontalHeaderLabels({"dane", "stan", "identyfikator", "status", "opis"});
  sg_send_->verticalHeader()->hide();
  sg_send_->verticalHeader()->setDefaultSectionSize(35);
  sg_send_->horizontalHeader()->setFixedHeight(20);
  sg_send_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sg_send_->horizontalHeader()->setStretchLastSection(false);
  sg_send_->setShowGrid(true);
  sg_send_->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sg_send_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sg_send_->setWordWrap(true);
  sg_send_->setItemDelegate(new SendCellDelegate(sg_send_));
  const int widths[] = {104, 67, 199, 44, 353};
  for (int c = 0; c < 5; ++c) sg_send_->setColumnWidth(c, widths[c]);
  sg_send_->viewport()->installEventFilter(this);

  QWidget* bottom = Panel("p_SendBottom", 41);
  QPushButton* brk = Button("b_BreakResume", "Przerwij", 89, QStyle::SP_DialogCancelButton, false);
  brk->setAutoDefault(false);
  auto* resume = new QCheckBox("&do skutku");
  resume->setObjectName("cb_ResumeContinue");
  resume->setChecked(false);
  resume->hide();
  QPushButton* close = Button("bClose", "Zamknij", 89, QStyle::SP_DialogCloseButton, false);
  QHBoxLayout* row = ButtonRow(bottom);
  row->addStretch(1);
  row->addWidget(brk);
  row->addWidget(resume);
  row->addWidget(close);

  QVBoxLayout* column = Column(page);
  column->addWidget(sg_send_, 1);
  column->addWidget(bottom);

  Register(TControl::sg_Send, sg_send_);
  Register(TControl::b_BreakResume, brk);
  Register(TControl::cb_ResumeContinue, resume);
  Register(TControl::bClose, close);
  return page;
}

void TDorvane_FormDialog::ConnectButton(TControl control) {
  connect(static_cast<QPushButton*>(Control(control)), &QPushButton::clicked, this,
          [this, control] { Guard([this, control] { form_->Click(control); }); });
}

QListWidget* TDorvane_FormDialog::List(TControl list) const { return static_cast<QListWidget*>(Control(list)); }

void TDorvane_FormDialog::SetActivePage(TWizardPage page) { page_control_->setCurrentWidget(pages_[static_cast<int>(page)]); }

void TDorvane_FormDialog::SetDefaultButton(std::optional<TControl> button) {
  for (TControl c : {TControl::b_Sign, TControl::b_Send}) {
    static_cast<QPushButton*>(Control(c))->setDefault(button == c);
  }
}

void TDorvane_FormDialog::SetEntries(const std::vector<std::string>& texts) {
  updating_ = true;
  for (TControl c : {TControl::lb_XML, TControl::lb_SignedData}) {
    QListWidget* list = List(c);
    list->clear();
    for (const std::string& t : texts) list->addItem(QString::fromUtf8(t));
  }
  updating_ = false;
}

int TDorvane_FormDialog::SelectedEntry(TControl list) const {
  QListWidget* l = List(list);
  const QList<QListWidgetItem*> selected = l->selectedItems();
  return selected.isEmpty() ? -1 : l->row(selected.front());
}

void TDorvane_FormDialog::SelectEntry(TControl list, int place) {
  updating_ = true;
  QListWidget* l = List(list);
  if (place < 0 || place >= l->count()) {
    l->clearSelection();
  } else {
    l->setCurrentRow(place, QItemSelectionModel::ClearAndSelect);
  }
  updating_ = false;
}

void TDorvane_FormDialog::SetVisible(TControl control, bool visible) { Control(control)->setVisible(visible); }

void TDorvane_FormDialog::SetEnabled(TControl control, bool enabled) { Control(control)->setEnabled(enabled); }

void TDorvane_FormDialog::SetChecked(TControl check_box, bool checked) {
  static_cast<QCheckBox*>(Control(check_box))->setChecked(checked);
}

int TDorvane_FormDialog::Height(TControl panel) const { return Control(panel)->height(); }

void TDorvane_FormDialog::SetHeight(TControl panel, int height) { Control(panel)->setFixedHeight(height); }

bool TDorvane_FormDialog::CanFocus(TControl control) const {
  const QWidget* w = Control(control);
  return w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

void TDorvane_FormDialog::SetFocus(TControl control) { Control(control)->setFocus(Qt::OtherFocusReason); }

std::vector<int> TDorvane_FormDialog::GridColumnWidths() const {
  std::vector<int> widths;
  for (int c = 0; c < sg_send_->columnCount(); ++c) widths.push_back(sg_send_->columnWidth(c));
  return widths;
}

int TDorvane_FormDialog::GridClientWidth() const { return sg_send_->viewport()->width(); }

// A grid line is drawn inside its column's width.
int TDorvane_FormDialog::GridLineWidth() const { return 0; }

void TDorvane_FormDialog::SetGridColumnWidth(int column, int width) { sg_send_->setColumnWidth(column, width); }

void TDorvane_FormDialog::EndModal(TModalResult result) { done(static_cast<int>(result)); }

void TDorvane_FormDialog::reject() { close(); }

void TDorvane_FormDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (!minimum_set_) {
    // The minimum is the window's outer size; Qt limits the inside.
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(QSize(500, 350) - frame);
    minimum_set_ = true;
  }
  Guard([this] { form_->FormShow(); });
}

void TDorvane_FormDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Guard([this] { form_->FormResize(); });
}

bool TDorvane_FormDialog::eventFilter(QObject* watched, QEvent* event) {
  // The grid gets its final width from the layout after the window's resize.
  if (watched == sg_send_->viewport() && event->type() == QEvent::Resize && !resizing_) {
    resizing_ = true;
    Guard([this] { form_->FormResize(); });
    resizing_ = false;
  }
  return QDialog::eventFilter(watched, event);
}

void TDorvane_FormDialog::closeEvent(QCloseEvent* event) {
  bool closes = false;
  Guard([&] { closes = form_->Close(); });
  if (closes) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TDorvane_FormDialog::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    Guard([this] { form_->KeyEscape(); });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- The sending page ----

bool TDorvane_FormDialog::Checked(TControl check_box) const {
  const auto* box = qobject_cast<const QCheckBox*>(Control(check_box));
  return box != nullptr && box->isChecked();
}

// Row 0 is the grid's header; the table's rows are the declarations' rows.
void TDorvane_FormDialog::SetGridRowCount(int rows) { sg_send_->setRowCount(std::max(rows - 1, 1)); }

void TDorvane_FormDialog::SetGridCell(int column, int row, const std::string& text) {
  const QString value = QString::fromUtf8(text);
  if (row == 0) {
    if (QTableWidgetItem* header = sg_send_->horizontalHeaderItem(column)) header->setText(value);
    return;
  }
  QTableWidgetItem* item = sg_send_->item(row - 1, column);
  if (item == nullptr) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    sg_send_->setItem(row - 1, column, item);
  }
  if (item->text() != value) item->setText(value);
}

void TDorvane_FormDialog::SetGridBusyCursor(bool busy) {
  if (busy) {
    sg_send_->viewport()->setCursor(Qt::WaitCursor);
  } else {
    sg_send_->viewport()->unsetCursor();
  }
}

void TDorvane_FormDialog::SetBreakResumeButton(const std::string& caption, bool ok_look) {
  auto* button = static_cast<QPushButton*>(Control(TControl::b_BreakResume));
  button->setText(QString::fromUtf8(caption));
  button->setIcon(button->style()->standardIcon(ok_look ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
  button->setDefault(false);
  button->setAutoDefault(false);
}

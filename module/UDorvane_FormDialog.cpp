/*
 * Builds the wizard's Qt dialog and acts as the IDorvane_FormView of the TDorvane_Form it owns.
 * Build creates the three pages of a stacked widget and registers each widget the logic touches
 * under its TControl. It connects signals so that button clicks, list changes, menu commands and
 * window events reach the form through Guard, which does nothing while form_ is absent. The form
 * answers through the view methods, each of which looks up its widget by TControl. The updating_
 * flag keeps selection changes made for the form from coming back to it as clicks.
 * SendCellDelegate draws the send grid's cells, with the wrapping and ellipsis that
 * FitSendGridCell works out.
 */
#include "module/UDorvane_FormDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "module/UDorvane_HtmlView.h"
#include "platform/HandlerGuard.h"
#include "platform/qt/QtDispatcher.h"

namespace {

// Every entry of both list boxes is this many pixels high, whatever its font would ask for.
constexpr int kListItemHeight = 15;
constexpr int kButtonHeight = 27;
constexpr int kSplitterMinSize = 30;
// Printer sets the printer to this many dots per inch.
constexpr int kPrintDotsPerInch = 300;
// The send grid: its first column widths, the column of the reference numbers, the margin of a
// cell's text, and the grid line that each cell's rectangle leaves out of its column's width.
constexpr int kGridColumnWidths[] = {104, 67, 199, 44, 353};
// Column 2 is the "identyfikator" column; SendGridReferenceColumnWidth widens it so that a
// reference number fits.
constexpr int kReferenceColumn = 2;
// A reference number is measured as 32 characters, each as wide as the widest hexadecimal digit.
constexpr int kReferenceDigits = 32;
constexpr int kCellMargin = 2;
constexpr int kGridLine = 1;

// List box entries of a fixed height.
class FixedHeightDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Keeps the style's width and replaces only the height, so every row is kListItemHeight pixels.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kListItemHeight};
  }
};

// A bar between a panel at the top and the control that fills the rest: dragging it changes the
// panel's height, leaving both at least kSplitterMinSize pixels high.
class SplitterBar final : public QWidget {
 public:
  // The bar keeps both widgets as plain pointers without owning them.
  SplitterBar(QWidget* panel, QWidget* filler, int height) : panel_(panel), filler_(filler) {
    setFixedHeight(height);
    setCursor(Qt::SplitVCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    start_y_ = e->globalPosition().toPoint().y();
    start_height_ = panel_->height();
    // The room is fixed at the press: the filler can give up all of its height above
    // kSplitterMinSize.
    room_ = filler_->height() - kSplitterMinSize;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    const int wanted = start_height_ + e->globalPosition().toPoint().y() - start_y_;
    // With a panel of 89 and a filler of 200, room_ is 170 and the panel stays between 30 and 259.
    // The outer max keeps the upper bound from falling below 30 when the filler is already smaller
    // than kSplitterMinSize, as std::clamp needs its lower bound not above its upper.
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
  // The picture is 91 pixels high, like the header panel it fills.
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

// The height is fixed; later only SplitterBar and SetHeight change it.
QWidget* Panel(const char* name, int height) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  panel->setFixedHeight(height);
  return panel;
}

QLabel* Caption(const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setObjectName(name);
  // Plain text, so a caption is never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFixedHeight(17);
  return label;
}

QListWidget* EntryList(const char* name) {
  auto* list = new QListWidget;
  list->setObjectName(name);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  // The delegate takes the list as its Qt parent, so it is deleted along with the list.
  list->setItemDelegate(new FixedHeightDelegate(list));
  return list;
}

// The filter of SaveDialog1 as the form library writes it: description|patterns pairs. A pattern
// of every name ("*.*", "*.*.") becomes "*", which on Linux also takes names without a dot.
constexpr char kSaveDialogFilter[] = "Plik XML|*.XML|Plik tekstowy|*.txt|Wszystkie|*.*.";

// Reads description|pattern pairs: "Plik XML|*.XML" gives "Plik XML (*.XML)". A last part without
// a partner is dropped by the loop's bound.
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    if (pattern == "*.*" || pattern == "*.*.") pattern = "*";
    filters << parts[i] + " (" + pattern + ")";
  }
  return filters;
}

// A button of the given size, with its picture right of its text when glyph_right is set.
QPushButton* Button(const char* name, const char* text, int width, QStyle::StandardPixmap glyph, bool glyph_right) {
  auto* button = new QPushButton(QString::fromUtf8(text));
  button->setObjectName(name);
  button->setFixedSize(width, kButtonHeight);
  // SP_CustomBase stands for no picture at all.
  if (glyph != QStyle::SP_CustomBase) button->setIcon(button->style()->standardIcon(glyph));
  // The right-to-left layout direction puts the icon on the right of the text.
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

// The font a cell's text is drawn in: the grid's, bold for the status column's marked statuses.
QFont SendCellFont(const QStyleOptionViewItem& option, const TSendGridCellStyle& look) {
  // Starts from the style option's font, so a cell follows the grid's font.
  QFont font = option.font;
  if (look.bold) font.setBold(true);
  return font;
}

// Draws a cell of the send grid: the background the grid prepared for it, then its text
// word-wrapped from the top, an ampersand as a plain character, and the status column's "200" in
// bold green and its rejections in bold red. A text that does not fit ends with "…" and is the
// cell's tool tip.
class SendCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The style draws the cell's background and selection with the text removed; the text is then
  // drawn here, line by line, from FitSendGridCell. The row passed on is one higher than the
  // table's, because the grid's row 0 is its header.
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
    QColor color = opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    // Marked statuses take look.color instead of the palette's text color, whether the cell is
    // selected or not.
    if (look.bold) color = QColor::fromRgb(look.color);
    const QFont font = SendCellFont(opt, look);
    painter->setFont(font);
    painter->setPen(color);
    const TSendGridCellText shown = FitSendGridCell(text, font, opt.rect);
    const QRect area = SendGridTextArea(opt.rect);
    // A line wider than the room (an ellipsis in a cell narrower than it) is cut at the cell's edge.
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    const QFontMetricsF metrics(font);
    for (qsizetype i = 0; i < shown.lines.size(); ++i) {
      // A line wider than the text area keeps its full width, so drawText neither wraps nor cuts
      // it; only the clip rectangle cuts it, at the cell's edge.
      const qreal width = std::max<qreal>(area.width(), metrics.horizontalAdvance(shown.lines[i]));
      const QRectF line(area.left(), area.top() + static_cast<qreal>(i) * shown.line_height, width, shown.line_height);
      painter->drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown.lines[i]);
    }
    painter->restore();
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    // Only tool tips over a cell are handled here; other help events, and tool tips away from any
    // cell, go to the base class.
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    const TSendGridCellStyle look = SendGridCellStyle(index.column(), index.row() + 1, text.toStdString());
    // The tool tip appears only when FitSendGridCell had to cut the text in the cell's font.
    if (!FitSendGridCell(text, SendCellFont(option, look), option.rect).cut) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // Shown as the text it is, whatever markup it may look like.
    QToolTip::showText(event->globalPos(), Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text,
                       view->viewport(), option.rect);
    return true;
  }
};

}  // namespace

// The margin comes off each side: a 100 by 35 cell leaves a 96 by 31 area.
QRect SendGridTextArea(const QRect& cell) { return cell.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin); }

// Lays the text out at the area's width and keeps lines while their total height fits; the first
// line is kept even when it alone is too high. The result also says whether anything was left out
// or too wide, and in that case its last line ends in an ellipsis.
TSendGridCellText FitSendGridCell(const QString& text, const QFont& font, const QRect& cell) {
  const QRect area = SendGridTextArea(cell);
  // Line breaks of any kind end a line; blanks at the end show nothing.
  QString t = text;
  while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
  // "\r\n" is replaced first so that it becomes one break rather than two; QTextLayout breaks
  // lines at QChar::LineSeparator.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(u'\r', u'\n');
  t.replace(u'\n', QChar::LineSeparator);

  QTextLayout layout(t, font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  TSendGridCellText shown;
  QList<int> starts;
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // At least 1, so an area of zero or negative width still lays out.
    line.setLineWidth(std::max(area.width(), 1));
    shown.line_height = line.height();
    height += line.height();
    // The height already counts the line just made, so the first line that does not fit is
    // dropped, along with everything after it.
    if (!starts.isEmpty() && height > area.height()) {
      shown.cut = true;
      break;
    }
    // A character wider than the room, which no line break helps, does not show whole either.
    if (line.textLength() > 0 && line.naturalTextWidth() > area.width()) shown.cut = true;
    starts.append(line.textStart());
    shown.lines.append(t.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  if (shown.cut) {
    const QFontMetricsF metrics(font);
    const QString ellipsis(QChar(0x2026));
    if (metrics.horizontalAdvance(ellipsis) > area.width()) {
      // No room for text beside the ellipsis: it is all the cell shows.
      shown.lines = QStringList{ellipsis};
      return shown;
    }
    // The last line shown takes what it can of the rest, and says that more follows.
    QString rest = t.mid(starts.back());
    // The remaining text is squeezed into a single line, with its breaks turned into spaces.
    rest.replace(QChar::LineSeparator, u' ');
    QString last = metrics.elidedText(rest, Qt::ElideRight, area.width());
    // When the rest fits the width whole, elidedText returns it without an ellipsis. The ellipsis
    // is then added to the text itself, so eliding again still marks the cut.
    if (!last.endsWith(ellipsis)) last = metrics.elidedText(rest + ellipsis, Qt::ElideRight, area.width());
    // If neither try ends in an ellipsis, the line shows the ellipsis alone.
    shown.lines.back() = last.endsWith(ellipsis) ? last : ellipsis;
  }
  return shown;
}

// Takes the widest of the sixteen hexadecimal digits times 32 and adds both text margins and the
// grid line. A widest digit of 7.2 pixels gives ceil(230.4) = 231, plus 4 and 1 makes 236. The
// result is never below the column's first width of 199.
int SendGridReferenceColumnWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  qreal widest = 0;
  for (const QChar digit : QStringLiteral("0123456789abcdef")) widest = std::max(widest, metrics.horizontalAdvance(digit));
  const int needed = static_cast<int>(std::ceil(widest * kReferenceDigits)) + 2 * kCellMargin + kGridLine;
  return std::max(kGridColumnWidths[kReferenceColumn], needed);
}

TDorvane_FormDialog::TDorvane_FormDialog(platform::Dispatcher& dispatcher, QWidget* parent)
    : TDorvane_FormDialog(dispatcher, DefaultSendServices(dispatcher), parent) {}

TDorvane_FormDialog::TDorvane_FormDialog(platform::Dispatcher& dispatcher, TSendServices services, QWidget* parent)
    : QDialog(parent) {
  // Build comes first: the form's constructor runs FormCreate, which already calls the view's
  // widgets.
  Build();
  form_ = std::make_unique<TDorvane_Form>(*this, dispatcher, std::move(services));
}

TDorvane_FormDialog::~TDorvane_FormDialog() {
  // FormDestroy runs while form_ still exists; after the reset, Guard drops every later event.
  Guard([this] { form_->FormDestroy(); });
  form_.reset();
  // The engine prints on the printer from a thread of its own; a job still running keeps it.
  if (Printing()) static_cast<void>(printer_.release());
}

template <class F>
void TDorvane_FormDialog::Guard(F&& handler) {
  // Before form_ is made and after it is reset, every forwarded event is dropped.
  if (!form_) return;
  platform::GuardHandler(platform::qt::ApplicationCaption(), std::forward<F>(handler));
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
  // The pages go into the stack in the order of TWizardPage, which SetActivePage relies on when it
  // indexes pages_.
  pages_[0] = BuildXmlPage();
  pages_[1] = BuildSignedDataPage();
  pages_[2] = BuildSendPage();
  for (QWidget* page : pages_) page_control_->addWidget(page);

  QVBoxLayout* window = Column(this);
  window->addWidget(header);
  window->addWidget(page_control_, 1);
  // With the window's font, a reference number fits its column at first; the user may narrow it.
  reference_column_width_ = SendGridReferenceColumnWidth(sg_send_->font());
  sg_send_->setColumnWidth(kReferenceColumn, reference_column_width_);

  // Each button's click reaches the form as Click with that button's TControl.
  for (TControl c : {TControl::b_Sign, TControl::b_SaveXML, TControl::b_Send, TControl::BitBtn4,
                     TControl::b_BreakResume, TControl::bClose}) {
    ConnectButton(c);
  }
  connect(static_cast<QCheckBox*>(Control(TControl::cb_ResumeContinue)), &QCheckBox::clicked, this,
          [this] { Guard([this] { form_->Click(TControl::cb_ResumeContinue); }); });
  // A change made while updating_ is set comes from the dialog itself, so it is not passed on as a
  // click.
  connect(List(TControl::lb_XML), &QListWidget::currentRowChanged, this, [this] {
    if (!updating_) Guard([this] { form_->lb_XMLClick(); });
  });
  connect(List(TControl::lb_SignedData), &QListWidget::currentRowChanged, this, [this] {
    if (!updating_) Guard([this] { form_->lb_SignedDataClick(); });
  });
  connect(static_cast<QTabBar*>(Control(TControl::TabControl1)), &QTabBar::currentChanged, this, [this] {
    if (!updating_) Guard([this] { form_->TabControl1Change(); });
  });
  BuildMenus();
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

  auto* frame = new THtmlViewFrame("hv_XML", "Arial");
  THtmlView* view = frame->View();
  auto* splitter = new SplitterBar(top, frame, 6);
  splitter->setObjectName("spl_XMLTop");
  // The list panel and its splitter start hidden; SetXMLDataList shows them when the list holds
  // more than one declaration.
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
  column->addWidget(frame, 1);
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

  auto* frame = new THtmlViewFrame("hv_SignedData", "Courier New");
  THtmlView* view = frame->View();
  auto* splitter = new SplitterBar(top, frame, 4);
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
  column->addWidget(frame, 1);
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

  // One row to start with; SetGridRowCount sets the real count later.
  sg_send_ = new QTableWidget(1, 5);
  sg_send_->setObjectName("sg_Send");
  sg_send_->setHorizontalHeaderLabels({"dane", "stan", "identyfikator", "status", "opis"});
  sg_send_->verticalHeader()->hide();
  sg_send_->verticalHeader()->setDefaultSectionSize(35);
  sg_send_->horizontalHeader()->setFixedHeight(20);
  sg_send_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sg_send_->horizontalHeader()->setStretchLastSection(false);
  // The user sizes the columns down to their text margins; Qt's own minimum would keep room for the
  // widest character of the header's font.
  sg_send_->horizontalHeader()->setMinimumSectionSize(kGridLine + 2 * kCellMargin);
  sg_send_->setShowGrid(true);
  sg_send_->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sg_send_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sg_send_->setWordWrap(true);
  sg_send_->setItemDelegate(new SendCellDelegate(sg_send_));
  // Column 2 gets its wider width later in Build, from SendGridReferenceColumnWidth.
  for (int c = 0; c < 5; ++c) sg_send_->setColumnWidth(c, kGridColumnWidths[c]);
  // Resizes of the viewport reach eventFilter, which then calls FormResize.
  sg_send_->viewport()->installEventFilter(this);

  QWidget* bottom = Panel("p_SendBottom", 41);
  QPushButton* brk = Button("b_BreakResume", "Przerwij", 89, QStyle::SP_DialogCancelButton, false);
  // Not auto-default, so Enter on the sending page does not press it.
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
  // The static_cast counts on the control being registered as a QPushButton, as Build does for
  // each control it passes here.
  connect(static_cast<QPushButton*>(Control(control)), &QPushButton::clicked, this,
          [this, control] { Guard([this, control] { form_->Click(control); }); });
}

QListWidget* TDorvane_FormDialog::List(TControl list) const { return static_cast<QListWidget*>(Control(list)); }

// Indexes pages_ by the enum's value: ts_XML is 0, ts_SignedData 1, ts_Send 2.
void TDorvane_FormDialog::SetActivePage(TWizardPage page) { page_control_->setCurrentWidget(pages_[static_cast<int>(page)]); }

void TDorvane_FormDialog::SetDefaultButton(std::optional<TControl> button) {
  // Only b_Sign and b_Send can be default buttons; nullopt makes neither of them the default.
  for (TControl c : {TControl::b_Sign, TControl::b_Send}) {
    static_cast<QPushButton*>(Control(c))->setDefault(button == c);
  }
}

void TDorvane_FormDialog::SetEntries(const std::vector<std::string>& texts) {
  // Clearing and adding items changes the current row, which would otherwise reach the form as
  // list clicks.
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
  // Gives the row of the first selected item; the lists allow one selected item at most.
  return selected.isEmpty() ? -1 : l->row(selected.front());
}

void TDorvane_FormDialog::SelectEntry(TControl list, int place) {
  updating_ = true;
  QListWidget* l = List(list);
  // A place below 0 or past the last entry only clears the selection and does not move the current
  // row.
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

// A fixed height, which the splitter later changes when the user drags it.
void TDorvane_FormDialog::SetHeight(TControl panel, int height) { Control(panel)->setFixedHeight(height); }

bool TDorvane_FormDialog::CanFocus(TControl control) const {
  const QWidget* w = Control(control);
  // isVisible is also false when a parent is hidden, so a list box inside a hidden panel cannot
  // take the focus.
  return w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

void TDorvane_FormDialog::SetFocus(TControl control) { Control(control)->setFocus(Qt::OtherFocusReason); }

std::vector<int> TDorvane_FormDialog::GridColumnWidths() const {
  std::vector<int> widths;
  // The widths of every column in order, the last one included.
  for (int c = 0; c < sg_send_->columnCount(); ++c) widths.push_back(sg_send_->columnWidth(c));
  return widths;
}

int TDorvane_FormDialog::GridClientWidth() const { return sg_send_->viewport()->width(); }

// A grid line is drawn inside its column's width.
int TDorvane_FormDialog::GridLineWidth() const { return 0; }

void TDorvane_FormDialog::SetGridColumnWidth(int column, int width) { sg_send_->setColumnWidth(column, width); }

// The dialog's exec then returns the TModalResult as an int.
void TDorvane_FormDialog::EndModal(TModalResult result) { done(static_cast<int>(result)); }

// Rejecting goes through close and so through closeEvent, where the form may refuse to close.
void TDorvane_FormDialog::reject() { close(); }

// ---- Previews and document commands ----

QAction* TDorvane_FormDialog::AddMenuItem(QMenu* menu, TMenuItem item, const char* name, const char* caption,
                                          const QKeySequence& shortcut) {
  // Kept in menu_items_ under its TMenuItem, where SetMenuItemEnabled finds it.
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(name);
  // The shortcut is shown in the menu; in the views the keys go through hv_KeyDown.
  action->setShortcut(shortcut);
  // With a widget context, the shortcut fires only while the menu itself has the focus, never in
  // the views.
  action->setShortcutContext(Qt::WidgetShortcut);
  connect(action, &QAction::triggered, this, [this, item] { Guard([this, item] { form_->Click(item); }); });
  menu_items_[item] = action;
  return action;
}

void TDorvane_FormDialog::BuildMenus() {
  pm_html_view_ = new QMenu(this);
  pm_html_view_->setObjectName("pmHTMLView");
  // These two items have no key sequence: their keys are only written into the caption, and
  // ViewerKeyEvent handles them in the views.
  AddMenuItem(pm_html_view_, TMenuItem::Powiksz1, "Powiksz1", "Powiększ         Ctrl+\"+\"", {});
  AddMenuItem(pm_html_view_, TMenuItem::Pomniejsz1, "Pomniejsz1", "Pomniejsz       Ctrl+\"-\"", {});
  pm_html_view_->addSeparator()->setObjectName("N2");
  AddMenuItem(pm_html_view_, TMenuItem::Kopiuj1, "Kopiuj1", "Kopiuj", QKeySequence(Qt::CTRL | Qt::Key_C));
  AddMenuItem(pm_html_view_, TMenuItem::Szukaj1, "Szukaj1", "Szukaj", QKeySequence(Qt::CTRL | Qt::Key_F));
  pm_html_view_->addSeparator()->setObjectName("N1");
  AddMenuItem(pm_html_view_, TMenuItem::Drukuj1, "Drukuj1", "Drukuj", QKeySequence(Qt::CTRL | Qt::Key_P));
  for (TControl c : {TControl::hv_XML, TControl::hv_SignedData}) {
    THtmlView* viewer = Viewer(c);
    // Ctrl keys pressed in a view go to ViewerKeyEvent before the view sees them.
    viewer->SetKeyHandler([this, c](QEvent* event) { return ViewerKeyEvent(c, event); });
    // The menu is the views' only context menu.
    connect(viewer, &QWidget::customContextMenuRequested, this,
            [this, viewer](const QPoint& pos) { pm_html_view_->popup(viewer->mapToGlobal(pos)); });
  }

  pm_save_xml_ = new QMenu(this);
  pm_save_xml_->setObjectName("pm_SaveXML");
  AddMenuItem(pm_save_xml_, TMenuItem::pm_SaveSelectedXML, "pm_SaveSelectedXML", "Wybrany XML", {});
  AddMenuItem(pm_save_xml_, TMenuItem::pm_SaveAllXMLs, "pm_SaveAllXMLs", "Wszystkie XML-e", {});
  // The form is told before the menu opens, so it can change the items first.
  connect(pm_save_xml_, &QMenu::aboutToShow, this, [this] { Guard([this] { form_->pm_SaveXMLPopup(); }); });
  // The menu is also the button's own popup menu.
  QWidget* save = Control(TControl::b_SaveXML);
  // A right click on b_SaveXML opens the menu at the pointer.
  save->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(save, &QWidget::customContextMenuRequested, this,
          [this, save](const QPoint& pos) { pm_save_xml_->popup(save->mapToGlobal(pos)); });
}

void TDorvane_FormDialog::BuildFindDialog() {
  // Built on the first ShowFindDialog, then kept and reused. It is not modal, so the views stay
  // usable beside it.
  find_dialog_ = new QDialog(this);
  find_dialog_->setObjectName("FindDialog1");
  find_dialog_->setWindowTitle(QString::fromUtf8("Znajdowanie"));
  find_dialog_->setModal(false);

  auto* label = new QLabel(QString::fromUtf8("Znajdź:"));
  find_text_ = new QLineEdit;
  find_text_->setObjectName("FindText");
  label->setBuddy(find_text_);
  find_match_case_ = new QCheckBox(QString::fromUtf8("&Uwzględniaj wielkość liter"));
  find_match_case_->setObjectName("MatchCase");
  // The whole-word choice is hidden and off: a find always matches parts of words.
  auto* whole_word = new QCheckBox(QString::fromUtf8("Uwzględniaj tylko całe &wyrazy"));
  whole_word->setObjectName("WholeWord");
  whole_word->setEnabled(false);
  whole_word->hide();
  auto* direction = new QGroupBox(QString::fromUtf8("Kierunek"));
  auto* up = new QRadioButton(QString::fromUtf8("W &górę"));
  auto* down = new QRadioButton(QString::fromUtf8("W &dół"));
  up->setObjectName("Up");
  down->setObjectName("Down");
  // Down starts checked, but the direction is not passed on: FindDialog1Find gets only the text
  // and the case choice.
  down->setChecked(true);
  auto* direction_row = new QHBoxLayout(direction);
  direction_row->addWidget(up);
  direction_row->addWidget(down);
  auto* find_next = new QPushButton(QString::fromUtf8("&Znajdź następny"));
  find_next->setObjectName("FindNext");
  find_next->setDefault(true);
  // Stays disabled until the text field holds some text.
  find_next->setEnabled(false);
  auto* cancel = new QPushButton(QString::fromUtf8("Anuluj"));
  cancel->setObjectName("Cancel");

  auto* grid = new QGridLayout(find_dialog_);
  grid->addWidget(label, 0, 0);
  grid->addWidget(find_text_, 0, 1);
  grid->addWidget(find_next, 0, 2);
  grid->addWidget(find_match_case_, 1, 0, 1, 2);
  grid->addWidget(cancel, 1, 2);
  grid->addWidget(whole_word, 2, 0, 1, 2);
  grid->addWidget(direction, 2, 1);

  connect(find_text_, &QLineEdit::textChanged, find_next,
          [find_next](const QString& t) { find_next->setEnabled(!t.isEmpty()); });
  connect(cancel, &QPushButton::clicked, find_dialog_, &QDialog::close);
  connect(find_next, &QPushButton::clicked, this, [this] {
    const std::string text = find_text_->text().toStdString();
    const bool match_case = find_match_case_->isChecked();
    Guard([&] { form_->FindDialog1Find(text, match_case); });
  });
}

THtmlView* TDorvane_FormDialog::Viewer(TControl viewer) const { return static_cast<THtmlView*>(Control(viewer)); }

// Turns a Qt key into the code hv_KeyDown expects: F, C and P as their capital letters, plus and
// minus only from the keypad. Any other key, or one pressed without Ctrl, is not taken and goes on
// to the view.
bool TDorvane_FormDialog::ViewerKeyEvent(TControl viewer, QEvent* event) {
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers();
  uint16_t code = 0;
  switch (key->key()) {
    case Qt::Key_F:
      code = 'F';
      break;
    case Qt::Key_C:
      code = 'C';
      break;
    case Qt::Key_P:
      code = 'P';
      break;
    case Qt::Key_Plus:
      if (mods & Qt::KeypadModifier) code = vkAdd;
      break;
    case Qt::Key_Minus:
      if (mods & Qt::KeypadModifier) code = vkSubtract;
      break;
    default:
      break;
  }
  if (code == 0 || !(mods & Qt::ControlModifier)) return false;
  // During ShortcutOverride the key is only claimed; the command runs on the key press that
  // follows.
  if (event->type() == QEvent::ShortcutOverride) {
    // The view's own copy shortcut would take Ctrl+C first; the key comes as a key press instead.
    event->accept();
    return true;
  }
  bool taken = false;
  Guard([&] { taken = form_->hv_KeyDown(viewer, code, true); });
  return taken;
}

void TDorvane_FormDialog::SetDialogRunner(TDialogRunner runner) { dialog_runner_ = std::move(runner); }

// A runner, when set, replaces exec for the print, save and folder dialogs.
int TDorvane_FormDialog::RunDialog(QDialog& dialog) { return dialog_runner_ ? dialog_runner_(dialog) : dialog.exec(); }

QPrinter& TDorvane_FormDialog::Printer() {
  if (!printer_) {
    // Created on first use and kept, so choices made in the print dialog carry over to later
    // prints.
    printer_ = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    // The engine's pages are drawn on the printer as pictures of this resolution.
    printer_->setResolution(kPrintDotsPerInch);
    // Margins of 2 cm on every side.
    printer_->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
  }
  return *printer_;
}

std::string TDorvane_FormDialog::EntryText(TControl list, int place) const {
  // A place with no item gives an empty text.
  const QListWidgetItem* item = List(list)->item(place);
  return item != nullptr ? item->text().toStdString() : std::string();
}

int TDorvane_FormDialog::TabIndex() const {
  return static_cast<QTabBar*>(Control(TControl::TabControl1))->currentIndex();
}

void TDorvane_FormDialog::LoadFromString(TControl viewer, std::string html) {
  Viewer(viewer)->ShowHtml(std::move(html));
}

int TDorvane_FormDialog::DefFontSize(TControl viewer) const { return Viewer(viewer)->DefFontSize(); }

void TDorvane_FormDialog::SetDefFontSize(TControl viewer, int points) { Viewer(viewer)->SetDefFontSize(points); }

int TDorvane_FormDialog::SelLength(TControl viewer) const { return Viewer(viewer)->SelLength(); }

void TDorvane_FormDialog::SelectAll(TControl viewer) { Viewer(viewer)->SelectAll(); }

void TDorvane_FormDialog::ClearSelection(TControl viewer) { Viewer(viewer)->ClearSelection(); }

void TDorvane_FormDialog::CopyToClipboard(TControl viewer) { Viewer(viewer)->CopySelection(); }

void TDorvane_FormDialog::Find(TControl viewer, const std::string& text, bool match_case,
                               std::function<void(bool)> done) {
  // The view reports later through the callback, which reaches the form through Guard and is
  // dropped once form_ is gone.
  Viewer(viewer)->Find(text, match_case, [this, done = std::move(done)](bool found) { Guard([&] { done(found); }); });
}

void TDorvane_FormDialog::ShowFindDialog() {
  // Brought to the front each time it is asked for, with the focus in its text field.
  if (find_dialog_ == nullptr) BuildFindDialog();
  find_dialog_->show();
  find_dialog_->raise();
  find_dialog_->activateWindow();
  find_text_->setFocus(Qt::OtherFocusReason);
}

bool TDorvane_FormDialog::Printing() const {
  // A job in either view keeps the printer busy.
  return Viewer(TControl::hv_XML)->Printing() || Viewer(TControl::hv_SignedData)->Printing();
}

void TDorvane_FormDialog::NumPrinterPages(TControl viewer, std::function<void(int)> done) {
  Viewer(viewer)->CountPages(Printer().pageLayout(), [this, done = std::move(done)](int pages) {
    // A count below 1 is reported as one page.
    Guard([&] { done(std::max(1, pages)); });
  });
}

bool TDorvane_FormDialog::ExecutePrintDialog(TPrintRange& range) {
  // The printer is the engine's until its job has ended.
  if (Printing()) return false;
  QPrinter& printer = Printer();
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName("PrintDialog1");
  // The page choice is limited to MinPage through MaxPage; the dialog opens on all pages, with
  // FromPage through ToPage filled in.
  dialog.setMinMax(range.MinPage, range.MaxPage);
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(range.FromPage, range.ToPage);
  if (RunDialog(dialog) != QDialog::Accepted) return false;
  // FromPage and ToPage change only when the user chose a page range; otherwise the values passed
  // in stay.
  range.PageNumsChosen = printer.printRange() == QPrinter::PageRange;
  if (range.PageNumsChosen) {
    range.FromPage = printer.fromPage();
    range.ToPage = printer.toPage();
  }
  return true;
}

void TDorvane_FormDialog::Print(TControl viewer, int from, int to) { Viewer(viewer)->Print(Printer(), from, to); }

void TDorvane_FormDialog::SetMenuItemEnabled(TMenuItem item, bool enabled) {
  // at throws for an item that AddMenuItem never added.
  menu_items_.at(item)->setEnabled(enabled);
}

void TDorvane_FormDialog::PopupSaveMenu(platform::ScreenPoint at) { pm_save_xml_->popup(QPoint(at.x, at.y)); }

std::optional<std::string> TDorvane_FormDialog::ExecuteSaveDialog(const std::string& file_name) {
  QFileDialog dialog(this);
  dialog.setObjectName("SaveDialog1");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix("XML");
  dialog.setNameFilters(NameFilters(QString::fromUtf8(kSaveDialogFilter)));
  dialog.setSizeGripEnabled(true);
  const QString proposed = QString::fromUtf8(file_name);
  // Splits the proposed name at its last slash: "/home/u/a.xml" opens in "/home/u/" with "a.xml"
  // filled in. A name without a slash gives -1, keeps the dialog's directory and fills in the
  // whole name.
  const qsizetype slash = proposed.lastIndexOf('/');
  if (slash >= 0) dialog.setDirectory(proposed.left(slash + 1));
  dialog.selectFile(proposed.mid(slash + 1));
  if (RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  // No file, or an empty name, counts the same as cancel.
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return files.front().toStdString();
}

std::optional<std::string> TDorvane_FormDialog::SelectFolder(const std::string& caption, const std::string& start) {
  QFileDialog dialog(this, QString::fromUtf8(caption), QString::fromUtf8(start));
  dialog.setObjectName("SelectFolder");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A folder that exists, typed or picked; the files are listed beside the folders.
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, false);
  if (RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList folders = dialog.selectedFiles();
  if (folders.isEmpty() || folders.front().isEmpty()) return std::nullopt;
  return folders.front().toStdString();
}

// ---- end of previews and document commands ----

void TDorvane_FormDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events from the window system, such as a restore, skip both the minimum size and
  // FormShow.
  if (event->spontaneous()) return;
  // Worked out on the first show only; later shows keep the minimum as it is.
  if (!minimum_set_) {
    // The minimum is the window's outer size; Qt limits the inside. The send grid keeps room for
    // its columns before the last one, at their first widths, beside a vertical scroll bar.
    const QSize frame = frameGeometry().size() - geometry().size();
    // Starts from the grid's two frame edges and a scroll bar's width, then adds each column but
    // the last: 104 + 67 + the reference width + 44.
    int grid = 2 * sg_send_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sg_send_);
    for (int c = 0; c + 1 < sg_send_->columnCount(); ++c) {
      // The reference column counts with the width Build gave it, not with its entry in
      // kGridColumnWidths.
      grid += c == kReferenceColumn ? reference_column_width_ : kGridColumnWidths[c];
    }
    // 500 by 350 is the outer minimum, so the frame's share is taken off; the width never goes
    // below what the grid needs.
    setMinimumSize(std::max(500 - frame.width(), grid), 350 - frame.height());
    minimum_set_ = true;
  }
  // FormShow posts the focus action.
  Guard([this] { form_->FormShow(); });
}

void TDorvane_FormDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // FormResize fits the grid's last column to the new size.
  Guard([this] { form_->FormResize(); });
}

bool TDorvane_FormDialog::eventFilter(QObject* watched, QEvent* event) {
  // The grid gets its final width from the layout after the window's resize.
  if (watched == sg_send_->viewport() && event->type() == QEvent::Resize && !resizing_) {
    // FormResize may change columns and so resize the viewport again; resizing_ keeps that from
    // calling it a second time inside the first.
    resizing_ = true;
    Guard([this] { form_->FormResize(); });
    resizing_ = false;
  }
  return QDialog::eventFilter(watched, event);
}

void TDorvane_FormDialog::closeEvent(QCloseEvent* event) {
  // closes starts false, so the window stays open unless the form's Close reports that it closes.
  bool closes = false;
  Guard([&] { closes = form_->Close(); });
  if (closes) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TDorvane_FormDialog::keyPressEvent(QKeyEvent* event) {
  // Esc goes to the form's KeyEscape and is always accepted, so QDialog never rejects on it, even
  // on pages without a cancel button.
  if (event->matches(QKeySequence::Cancel)) {
    Guard([this] { form_->KeyEscape(); });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- The sending page ----

bool TDorvane_FormDialog::Checked(TControl check_box) const {
  // A control that is not a check box reads as unchecked.
  const auto* box = qobject_cast<const QCheckBox*>(Control(check_box));
  return box != nullptr && box->isChecked();
}

// Row 0 is the grid's header; the table's rows are the declarations' rows.
void TDorvane_FormDialog::SetGridRowCount(int rows) { sg_send_->setRowCount(std::max(rows - 1, 1)); }

void TDorvane_FormDialog::SetGridCell(int column, int row, const std::string& text) {
  const QString value = QString::fromUtf8(text);
  // Row 0 writes the text of the column's header item, if the column has one.
  if (row == 0) {
    if (QTableWidgetItem* header = sg_send_->horizontalHeaderItem(column)) header->setText(value);
    return;
  }
  // Items are made on the first write, enabled and selectable but not editable.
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
    // The wait cursor shows only over the grid's cells; unsetCursor gives the viewport its
    // parent's cursor again.
    sg_send_->viewport()->setCursor(Qt::WaitCursor);
  } else {
    sg_send_->viewport()->unsetCursor();
  }
}

void TDorvane_FormDialog::SetBreakResumeButton(const std::string& caption, bool ok_look) {
  auto* button = static_cast<QPushButton*>(Control(TControl::b_BreakResume));
  button->setText(QString::fromUtf8(caption));
  button->setIcon(button->style()->standardIcon(ok_look ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
  // Never default nor auto-default, whatever its caption, so Enter never presses it.
  button->setDefault(false);
  button->setAutoDefault(false);
}

/*
 * Builds the picker dialog in code and serves as the presenter's view through private
 * ICertListView overrides. The presenter is constructed with a reference to the dialog before the
 * body creates the widgets. This works because it only stores that reference until
 * SetSignDataEDeklaracje or a signal calls it. List-box and button signals reach the presenter
 * through Guarded, so an exception from the certificate list shows in the "UWAGA!" error box. Only
 * an mrOk from Button1Click closes the dialog as accepted.
 */
#include "EDeklaracje/UCertList_Form.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <utility>

#include "platform/HandlerGuard.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString JoinLines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& l : lines) list << Q(l);
  return list.join('\n');
}

QWidget* Panel(const char* name, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  return panel;
}

QPlainTextEdit* Memo(const char* name, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

QPushButton* Button(const char* name, const char* caption, int left, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setGeometry(left, 8, 75, 25);
  return button;
}

}  // namespace

TCertList_Form::TCertList_Form(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FPresenter(*this) {
  setObjectName("CertList_Form");
  setWindowTitle(QString::fromUtf8("Wybór certyfikatu do podpisania danych"));
  // A pixel size rather than a point size keeps the text at 12 pixels whatever the screen's DPI.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(12);
  setFont(font);
  resize(602, 337);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* panel1 = new QLabel(QString::fromUtf8("  Lista dostępnych certyfikatów:"), this);
  panel1->setObjectName("Panel1");
  panel1->setTextFormat(Qt::PlainText);
  panel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  panel1->setFixedHeight(25);
  layout->addWidget(panel1);

  auto* splitter1 = new QSplitter(Qt::Vertical, this);
  splitter1->setObjectName("Splitter1");
  splitter1->setHandleWidth(5);
  splitter1->setChildrenCollapsible(false);
  layout->addWidget(splitter1, 1);

  ListBox1 = new QListWidget(splitter1);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->setUniformItemSizes(true);

  QWidget* panel2 = Panel("Panel2", splitter1);
  auto* panel2_layout = new QVBoxLayout(panel2);
  panel2_layout->setContentsMargins(0, 0, 0, 0);
  panel2_layout->setSpacing(0);
  QWidget* panel3 = Panel("Panel3", panel2);
  auto* panel3_layout = new QVBoxLayout(panel3);
  panel3_layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter2 = new QSplitter(Qt::Horizontal, panel3);
  splitter2->setObjectName("Splitter2");
  splitter2->setHandleWidth(5);
  splitter2->setChildrenCollapsible(false);
  Memo1 = Memo("Memo1", splitter2);
  Memo2 = Memo("Memo2", splitter2);
  // Memo1 gets 290 pixels, and Memo2 gets the rest of the 602-pixel width less the 5-pixel handle:
  // 602 - 290 - 5 = 307.
  splitter2->setSizes({290, 602 - 290 - 5});
  panel3_layout->addWidget(splitter2);
  panel2_layout->addWidget(panel3, 1);
  QWidget* panel4 = Panel("Panel4", panel2);
  panel4->setFixedHeight(41);
  panel2_layout->addWidget(panel4);
  // Of the 337-pixel height, 25 go to the caption label, 5 to the handle and 135 to the memo
  // panel, leaving 337 - 25 - 135 - 5 = 172 for the list.
  splitter1->setSizes({337 - 25 - 135 - 5, 135});

  Button1 = Button("Button1", "Wybierz", 16, panel4);
  Button1->setDefault(true);
  Button2 = Button("Button2", "Anuluj", 104, panel4);

  // A click on a line and a move of the selection with the keyboard both show its descriptions.
  connect(ListBox1, &QListWidget::itemClicked, this, [this] { Guarded([this] { FPresenter.ListBox1Click(); }); });
  // A mouse click that changes the row emits both signals, so the presenter runs twice. It only
  // reads and shows, so the memos end up the same.
  connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { Guarded([this] { FPresenter.ListBox1Click(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      // mrNone (no line selected) keeps the window open.
      if (FPresenter.Button1Click() == TModalResult::mrOk) accept();
    });
  });
  // Anuluj rejects, which ShowModal turns into mrCancel; closing the window does the same.
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TCertList_Form::~TCertList_Form() = default;

template <class F>
void TCertList_Form::Guarded(F&& handler) {
  platform::GuardHandler("UWAGA!", std::forward<F>(handler));
}

void TCertList_Form::SetSignDataEDeklaracje(TCertList* list) { FPresenter.SetSignDataEDeklaracje(list); }

TModalResult TCertList_Form::ShowModal() {
  return exec() == QDialog::Accepted ? TModalResult::mrOk : TModalResult::mrCancel;
}

void TCertList_Form::SetListLines(const std::vector<std::string>& lines) {
  // Blocks currentRowChanged while the list is refilled, so clearing and resetting the row don't
  // call the presenter.
  const QSignalBlocker blocker(ListBox1);
  ListBox1->setUpdatesEnabled(false);
  ListBox1->clear();
  for (const auto& line : lines) {
    auto* item = new QListWidgetItem(Q(line), ListBox1);
    // Every row is 14 pixels high; with uniform item sizes, the view lays out from one row's
    // height.
    item->setSizeHint(QSize(0, 14));
  }
  // Leaves nothing selected, so SelectedLine gives -1 and Wybierz does nothing until the user
  // picks a line.
  ListBox1->setCurrentRow(-1);
  ListBox1->clearSelection();
  ListBox1->setUpdatesEnabled(true);
}

int TCertList_Form::SelectedLine() const {
  // Reads the selection rather than the current row, so a current row without a selection counts
  // as none.
  const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void TCertList_Form::ShowSubject(const std::vector<std::string>& lines) { Memo1->setPlainText(JoinLines(lines)); }
void TCertList_Form::ShowIssuer(const std::vector<std::string>& lines) { Memo2->setPlainText(JoinLines(lines)); }

bool ShowCertListForm(TCertList& list, QWidget* parent) {
  // Widgets need a QApplication; a bare QCoreApplication, or none at all, gives false without
  // building the form.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  // The form lives on the stack, and exec runs a local event loop until accept or reject.
  TCertList_Form form(parent != nullptr ? parent : QApplication::activeWindow());
  form.SetSignDataEDeklaracje(&list);
  return form.ShowModal() == TModalResult::mrOk;
}

// The wizard window's widgets under the offscreen platform: component names and texts, the
// default and cancel buttons of each page, the list panels, the grid's last column, what the
// grid's cells show when their text does not fit, also after the user narrowed a column, focus,
// closing, and the splitter's height carried from page to page.
#include "module/UDorvane_FormDialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <functional>

#include "module/tests/SendRig.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestSupport.h"

namespace {

class WizardDialogTest : public platform::qt::testing::QtApplicationTest {
 protected:

  // Opens the window over declarations: "sign" needs a certificate, "sending" is being sent
  // (listed, and its signing run succeeds), "awaiting" carries a host reference number.
  void Open(const std::vector<std::string>& kinds, uint16_t swn = 7) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      auto data = std::make_shared<TXMLData>();
      data->FRefIdTemp = "?t" + std::to_string(i);
      data->FTitle = "Deklaracja " + std::to_string(i + 1);
      if (kinds[i] == "sending") data->FWhenSending = true;
      if (kinds[i] == "awaiting") data->FRefId = "NR-" + std::to_string(i);
      list.Add(std::move(data));
    }
    Show(swn);
  }

  // Opens the window over declarations that carry the host's reference numbers, with titles.
  void OpenAwaiting(const std::vector<std::pair<std::string, std::string>>& titles_and_numbers, uint16_t swn) {
    for (size_t i = 0; i < titles_and_numbers.size(); ++i) {
      auto data = std::make_shared<TXMLData>();
      data->FRefIdTemp = "?t" + std::to_string(i);
      data->FTitle = titles_and_numbers[i].first;
      data->FRefId = titles_and_numbers[i].second;
      gateway.HostRef(static_cast<int>(i), data->FRefId);
      list.Add(std::move(data));
    }
    Show(swn);
  }

  void Show(uint16_t swn) {
    dialog = std::make_unique<TDorvane_FormDialog>(dispatcher, Services());
    dialog->Form().SetXMLDataList(&list);
    dialog->Form().SetSWNParam(swn);
    dialog->show();
    Settle();
  }

  template <class T = QWidget>
  T* Find(const char* name) const {
    return dialog->findChild<T*>(name);
  }

  QString Page() const { return Find<QStackedWidget>("PageControl")->currentWidget()->objectName(); }

  // A key as the user types it: to the focused widget, from where it travels to the window.
  void Type(Qt::Key key) {
    QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.get();
    QTest::keyClick(target, key);
    Settle();
  }

  // Sending on the real event loop, with pauses that end at once and a gateway that accepts
  // every declaration.
  TSendServices Services() {
    TSendServices s = DefaultSendServices(dispatcher);
    s.clock = &clock;
    s.gateway = gateway.Factory();
    return s;
  }

  bool RoundStopped() const { return !dialog->Form().IsSend() && dialog->Form().SendRound().SendThreadCount() == 0; }

  // The text of the tool tip that a pause over the grid's cell shows, as it reads; empty for none.
  static QString ToolTipAt(QTableWidget* grid, const QRect& cell) {
    // A tool tip goes a moment after it is told to.
    QToolTip::hideText();
    RunUntil([] { return !QToolTip::isVisible(); }, 5000);
    QHelpEvent help(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid->viewport(), &help);
    if (!QToolTip::isVisible()) return QString();
    QTextDocument shown;
    if (Qt::mightBeRichText(QToolTip::text())) {
      shown.setHtml(QToolTip::text());
    } else {
      shown.setPlainText(QToolTip::text());
    }
    return shown.toPlainText();
  }

  // Whether the grid draws its cell as these lines of text in its font, from the cell's top left
  // inside its margin, cut off at the cell's edges (no cell is selected, none has the focus frame).
  static bool Draws(QTableWidget* grid, const QRect& cell, const TSendGridCellText& text) {
    grid->clearSelection();
    grid->setCurrentItem(nullptr);
    const QImage drawn = grid->viewport()->grab(cell).toImage();
    QImage lines(drawn.size(), drawn.format());
    lines.fill(drawn.pixel(0, 0));
    QPainter painter(&lines);
    painter.setFont(grid->font());
    painter.setPen(grid->palette().color(QPalette::Text));
    const QRect area = SendGridTextArea(QRect(QPoint(0, 0), cell.size()));
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
      painter.drawText(QRectF(area.left(), area.top() + static_cast<qreal>(i) * text.line_height, area.width(),
                              text.line_height),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text.lines[i]);
    }
    painter.end();
    return drawn == lines;
  }

  // Drags the right edge of the column's header section with the mouse, as the user does, until
  // the column is width pixels wide or as narrow as the header lets it be.
  static void DragColumnEdge(QTableWidget* grid, int column, int width) {
    QHeaderView* header = grid->horizontalHeader();
    QWidget* target = header->viewport();
    const int y = header->height() / 2;
    QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, y);
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    const int to = at.x() - (header->sectionSize(column) - width);
    for (const int x : {at.x() - 1, (at.x() + to) / 2, to}) {
      at.setX(x);
      send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    Settle();
  }

  TXMLDataList list;
  platform::qt::QtDispatcher dispatcher;
  sendrig::InstantClock clock;
  sendrig::ScriptedGateway gateway{clock};
  platform::testing::ScopedScriptedUserInterface ui;
  std::unique_ptr<TDorvane_FormDialog> dialog;
};

TEST_F(WizardDialogTest, EveryComponentCarriesItsNameAndText) {
  Open({"sign"});
  EXPECT_EQ(dialog->objectName(), "Dorvane_Form");
  EXPECT_EQ(dialog->windowTitle(), "Dorvane");
  const struct {
    const char* name;
    const char* kind;
    const char* text;
  } widgets[] = {
      {"p_Header", "QWidget", nullptr},
      {"Image1", "QLabel", nullptr},
      {"PageControl", "QStackedWidget", nullptr},
      {"ts_XML", "QWidget", nullptr},
      {"p_XMLTop", "QWidget", nullptr},
      {"Label1", "QLabel", "  Lista danych do podpisania:"},
      {"lb_XML", "QListWidget", nullptr},
      {"spl_XMLTop", "QWidget", nullptr},
      {"TabControl1", "QTabBar", nullptr},
      {"hv_XML", "QWebEngineView", nullptr},
      {"p_XMLBottom", "QWidget", nullptr},
      {"b_Sign", "QPushButton", "Podpisz"},
      {"b_SaveXML", "QPushButton", "Zapisz XML"},
      {"ts_SignedData", "QWidget", nullptr},
      {"p_SignedDataTop", "QWidget", nullptr},
      {"Label2", "QLabel", "  Lista danych podpisanych i gotowych do wysłania:"},
      {"lb_SignedData", "QListWidget", nullptr},
      {"spl_SignedData", "QWidget", nullptr},
      {"hv_SignedData", "QWebEngineView", nullptr},
      {"Panel3", "QWidget", nullptr},
      {"b_Send", "QPushButton", "Wyślij"},
      {"BitBtn4", "QPushButton", "Cofnij"},
      {"ts_Send", "QWidget", nullptr},
      {"sg_Send", "QTableWidget", nullptr},
      {"b_BreakResume", "QPushButton", "Przerwij"},
      {"cb_ResumeContinue", "QCheckBox", "&do skutku"},
      {"bClose", "QPushButton", "Zamknij"},
  };
  for (const auto& w : widgets) {
    SCOPED_TRACE(w.name);
    QWidget* widget = Find(w.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(w.kind));
    if (w.text == nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text().toStdString(), w.text);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text().toStdString(), w.text);
    }
  }
  for (const auto& [name, w, h] : {std::tuple{"b_Sign", 113, 27}, {"b_SaveXML", 91, 27}, {"b_Send", 113, 27},
                                   {"BitBtn4", 89, 27}}) {
    EXPECT_EQ(Find(name)->size(), QSize(w, h)) << name;
  }
  auto* tabs = Find<QTabBar>("TabControl1");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "HTML");
  EXPECT_EQ(tabs->tabText(1), "Formularz");
  EXPECT_EQ(tabs->currentIndex(), 0);
  auto* grid = Find<QTableWidget>("sg_Send");
  ASSERT_EQ(grid->columnCount(), 5);
  const char* headers[] = {"dane", "stan", "identyfikator", "status", "opis"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), headers[c]);
  EXPECT_TRUE(Find("cb_ResumeContinue")->isHidden());
}

TEST_F(WizardDialogTest, OpensAtItsDesignSize) {
  auto d = std::make_unique<TDorvane_FormDialog>(dispatcher);
  EXPECT_EQ(d->size(), QSize(706, 539));
  d->show();
  Settle();
  EXPECT_LE(d->minimumSize().width(), 500);
  EXPECT_LE(d->minimumSize().height(), 350);
  EXPECT_GT(d->minimumSize().width(), 400);
}

TEST_F(WizardDialogTest, EnterPressesEachPagesDefaultButtonAndEscOnlyGoesBack) {
  // Without bit 4: the round, which has nothing to send, must not close the window by itself.
  Open({"sending", "sending"}, 3);
  ASSERT_EQ(Page(), "ts_XML");
  Type(Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Page(), "ts_XML");
  Type(Qt::Key_Return);
  EXPECT_EQ(Page(), "ts_SignedData");
  Type(Qt::Key_Escape);
  EXPECT_EQ(Page(), "ts_XML");
  EXPECT_TRUE(dialog->isVisible());
  Type(Qt::Key_Enter);
  EXPECT_EQ(Page(), "ts_SignedData");
  Type(Qt::Key_Return);
  EXPECT_EQ(Page(), "ts_Send");
  Type(Qt::Key_Escape);
  EXPECT_EQ(Page(), "ts_Send");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(WizardDialogTest, EnterOnTheFirstPageSigns) {
  testsupport::TempDir stores;
  testsupport::EnvVar root("TARVZEF_CERTSTORES", stores.path().string());
  int shown = 0;
  const platform::ServiceRestorer<TCertificatePicker> picker(CertificatePickerService(), [&](TSignDataEDeklaracje&) {
    ++shown;
    return false;
  });
  Open({"sign"});
  // The view has the focus; the page leaves Return to the window.
  Type(Qt::Key_Return);
  EXPECT_TRUE(RunUntil([&] { return shown == 1; }, 10000));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(ui->Boxes().empty());
  EXPECT_EQ(Page(), "ts_XML");
}

TEST_F(WizardDialogTest, ListPanelsShowOnlyForSeveralDeclarations) {
  for (const auto& [kinds, shown] : {std::pair{std::vector<std::string>{"sign"}, false},
                                     {std::vector<std::string>{"sign", "sign"}, true}}) {
    list.Clear();
    Open(kinds);
    for (const char* name : {"p_XMLTop", "spl_XMLTop", "p_SignedDataTop", "spl_SignedData"}) {
      // Shown or hidden of its own: the page it sits on may be hidden.
      EXPECT_EQ(!Find(name)->isHidden(), shown) << name << " with " << kinds.size();
    }
    EXPECT_EQ(Find<QListWidget>("lb_XML")->count(), static_cast<int>(kinds.size()));
    EXPECT_EQ(Find<QListWidget>("lb_XML")->currentRow(), 0);
  }
}

TEST_F(WizardDialogTest, FocusGoesToTheListOrToTheView) {
  Open({"sign"});
  // The view, or the engine's widget inside it that takes its focus.
  QWidget* view = Find("hv_XML");
  QWidget* focused = dialog->focusWidget();
  EXPECT_TRUE(focused == view || view->isAncestorOf(focused));
  list.Clear();
  Open({"sign", "sign"});
  EXPECT_EQ(dialog->focusWidget(), Find("lb_XML"));
}

TEST_F(WizardDialogTest, LastGridColumnFillsTheGridAtEveryWidth) {
  Open({"awaiting"}, 3);
  ASSERT_EQ(Page(), "ts_Send");
  auto* grid = Find<QTableWidget>("sg_Send");
  for (const QSize size : {dialog->minimumSize(), QSize(706, 539), QSize(1100, 600)}) {
    dialog->resize(size);
    Settle();
    int sum = 0;
    for (int c = 0; c < grid->columnCount(); ++c) sum += grid->columnWidth(c);
    EXPECT_EQ(sum, grid->viewport()->width()) << size.width();
    EXPECT_EQ(grid->columnWidth(0), 104);
  }
}

// Two finished declarations with titles longer than their cells, at every window size: each
// reference number shows whole in one line of its column at its first width, which lies within the
// grid; each title shows the whole lines that fit, the last one ended with "…", and the whole title
// as its tool tip.
TEST_F(WizardDialogTest, ReferenceNumbersShowWholeAndCutTitlesShowThatTheyAreCut) {
  // A number of the gateway's, and one of the digit widest in the grid's font.
  QChar widest = u'0';
  {
    const QFontMetricsF metrics(QFont("Arial", 9));
    for (const QChar digit : QStringLiteral("0123456789abcdef")) {
      if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest)) widest = digit;
    }
  }
  const std::vector<std::pair<std::string, std::string>> declarations = {
      {"Deklaracja z danymi autoryzującymi (PIT-37 za rok 2023, korekta nr 2)", "2e5a7a7300a3602e000000b068defe68"},
      {"Zeznanie <b>roczne</b> & załączniki PIT/O, PIT/D", QString(32, widest).toStdString()}};
  OpenAwaiting(declarations, swnHideResumeContinue);
  ASSERT_EQ(Page(), "ts_Send");
  ASSERT_TRUE(RunUntil([&] { return RoundStopped(); }));
  auto* grid = Find<QTableWidget>("sg_Send");
  ASSERT_EQ(grid->rowCount(), 2);

  const struct {
    const char* name;
    std::function<void()> size;
  } sizes[] = {
      {"the smallest window", [&] { dialog->resize(dialog->minimumSize()); }},
      {"the wizard's size", [&] { dialog->resize(706, 539); }},
      {"maximised", [&] { dialog->showMaximized(); }},
      {"a maximised window on a large screen", [&] { dialog->showNormal(), dialog->resize(1920, 1080); }},
  };
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    size.size();
    Settle();
    int sum = 0;
    for (int c = 0; c < grid->columnCount(); ++c) sum += grid->columnWidth(c);
    EXPECT_EQ(sum, grid->viewport()->width()) << "the last column takes the rest";
    EXPECT_GE(grid->columnWidth(2), 199);
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(r);
      EXPECT_EQ(grid->rowHeight(r), 35);
      const QString number = QString::fromStdString(declarations[r].second);
      const QRect number_cell = grid->visualRect(grid->model()->index(r, 2));
      ASSERT_EQ(grid->item(r, 2)->text().toStdString(), declarations[r].second);
      EXPECT_LE(QFontMetricsF(grid->font()).horizontalAdvance(number), SendGridTextArea(number_cell).width());
      EXPECT_LE(number_cell.right(), grid->viewport()->width());
      const TSendGridCellText number_shown = FitSendGridCell(number, grid->font(), number_cell);
      EXPECT_FALSE(number_shown.cut);
      EXPECT_EQ(number_shown.lines, QStringList{number});
      EXPECT_TRUE(Draws(grid, number_cell, number_shown));
      EXPECT_EQ(ToolTipAt(grid, number_cell).toStdString(), "") << "a cell shown whole has no tool tip";

      const QString title = QString::fromStdString(declarations[r].first);
      const QRect title_cell = grid->visualRect(grid->model()->index(r, 0));
      const TSendGridCellText title_shown = FitSendGridCell(title, grid->font(), title_cell);
      ASSERT_TRUE(title_shown.cut);
      ASSERT_GE(title_shown.lines.size(), 2) << "as many lines as fit";
      EXPECT_LE(title_shown.line_height * static_cast<qreal>(title_shown.lines.size()),
                SendGridTextArea(title_cell).height());
      EXPECT_GT(title_shown.line_height * static_cast<qreal>(title_shown.lines.size() + 1),
                SendGridTextArea(title_cell).height());
      EXPECT_TRUE(title_shown.lines.back().endsWith(QChar(0x2026))) << title_shown.lines.back().toStdString();
      QString shown_text = title_shown.lines.join("");
      shown_text.chop(1);
      EXPECT_TRUE(title.startsWith(shown_text)) << shown_text.toStdString();
      for (const QString& line : title_shown.lines) {
        EXPECT_LE(QFontMetricsF(grid->font()).horizontalAdvance(line.trimmed()), SendGridTextArea(title_cell).width());
      }
      EXPECT_TRUE(Draws(grid, title_cell, title_shown));
      EXPECT_EQ(ToolTipAt(grid, title_cell).toStdString(), declarations[r].first);
    }
  }
}

// The user narrows the column of the reference numbers with the mouse: a number that no longer fits
// shows the lines that fit, the last ended with "…", and the whole number as its tool tip; in a
// cell narrower than "…", "…" alone, cut off at the cell's edge and drawn nowhere beside it.
TEST_F(WizardDialogTest, ANumberInANarrowedColumnShowsThatItIsCut) {
  const std::string number = "2e5a7a7300a3602e000000b068defe68";
  OpenAwaiting({{"Deklaracja", number}}, swnHideResumeContinue);
  ASSERT_TRUE(RunUntil([&] { return RoundStopped(); }));
  auto* grid = Find<QTableWidget>("sg_Send");
  const QString whole = QString::fromStdString(number);
  const QString ellipsis(QChar(0x2026));
  const QFontMetricsF metrics(grid->font());

  DragColumnEdge(grid, 2, 80);
  ASSERT_EQ(grid->columnWidth(2), 80) << "the column is as narrow as the drag made it";
  const QRect cell = grid->visualRect(grid->model()->index(0, 2));
  const TSendGridCellText shown = FitSendGridCell(whole, grid->font(), cell);
  ASSERT_TRUE(shown.cut);
  ASSERT_GE(shown.lines.size(), 1);
  EXPECT_TRUE(shown.lines.back().endsWith(ellipsis)) << shown.lines.back().toStdString();
  QString shown_text = shown.lines.join("");
  shown_text.chop(1);
  EXPECT_TRUE(whole.startsWith(shown_text)) << shown_text.toStdString();
  EXPECT_TRUE(Draws(grid, cell, shown));
  EXPECT_EQ(ToolTipAt(grid, cell).toStdString(), number);

  // As far as the mouse goes.
  DragColumnEdge(grid, 2, 0);
  const QRect narrow = grid->visualRect(grid->model()->index(0, 2));
  ASSERT_LT(narrow.width(), metrics.horizontalAdvance(ellipsis));
  const TSendGridCellText narrow_shown = FitSendGridCell(whole, grid->font(), narrow);
  EXPECT_TRUE(narrow_shown.cut);
  EXPECT_EQ(narrow_shown.lines, QStringList{ellipsis});
  EXPECT_TRUE(Draws(grid, narrow, narrow_shown));
  const QImage drawn = grid->viewport()->grab(narrow).toImage();
  EXPECT_NE(drawn, [&] {
    QImage empty(drawn.size(), drawn.format());
    empty.fill(drawn.pixel(0, 0));
    return empty;
  }()) << "something of the ellipsis shows";
  EXPECT_EQ(ToolTipAt(grid, narrow).toStdString(), number);
  // The rest of the row is drawn as it is when the cell has no text.
  const QRect rest(narrow.right() + 1, narrow.top(), grid->viewport()->width() - narrow.right() - 1, narrow.height());
  const QImage beside = grid->viewport()->grab(rest).toImage();
  grid->item(0, 2)->setText(QString());
  EXPECT_EQ(grid->viewport()->grab(rest).toImage(), beside) << "drawn beside the cell";
}

// What cells of a few widths show: a text that fits shows whole; one that does not, in a cell
// narrower than "…", shows "…" alone, be it a single character; an empty text shows nothing.
TEST_F(WizardDialogTest, ACellNarrowerThanTheEllipsisShowsItAlone) {
  const QFont font("Arial", 9);
  const QString ellipsis(QChar(0x2026));
  const int narrow = static_cast<int>(QFontMetricsF(font).horizontalAdvance(ellipsis)) - 1;
  const struct {
    const char* text;
    int width;
    QStringList lines;
    bool cut;
  } cases[] = {
      {"200", 44, {"200"}, false},
      {"", 44, {""}, false},
      {"", 1, {""}, false},
      {"2e5a7a7300a3602e000000b068defe68", narrow, {ellipsis}, true},
      {"przyjęte", narrow, {ellipsis}, true},
      {"0", 4, {ellipsis}, true},
      {"0", 1, {ellipsis}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    const TSendGridCellText shown = FitSendGridCell(QString::fromUtf8(c.text), font, QRect(0, 0, c.width, 34));
    EXPECT_EQ(shown.lines, c.lines);
    EXPECT_EQ(shown.cut, c.cut);
  }
}

TEST_F(WizardDialogTest, CloseBoxGivesCancelOnTheFirstPagesAndOkOnTheSendingPage) {
  Open({"sign"});
  EXPECT_TRUE(dialog->close());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), static_cast<int>(TModalResult::mrCancel));
  list.Clear();
  Open({"awaiting"}, 3);
  ASSERT_TRUE(RunUntil([&] { return RoundStopped(); }));
  EXPECT_TRUE(dialog->close());
  EXPECT_EQ(dialog->result(), static_cast<int>(TModalResult::mrOk));
}

TEST_F(WizardDialogTest, ZamknijClosesWithOk) {
  Open({"awaiting"}, 3);
  ASSERT_TRUE(RunUntil([&] { return RoundStopped(); }));
  QTest::mouseClick(Find("bClose"), Qt::LeftButton);
  Settle();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), static_cast<int>(TModalResult::mrOk));
}

TEST_F(WizardDialogTest, TheSendingPageDrawsTheRoundInItsGrid) {
  gateway.HostRef(0, "NR-0");
  gateway.HostRef(1, "NR-1");
  gateway.Statuses(1, {{401}});
  Open({"awaiting", "awaiting"}, swnHideResumeContinue);
  ASSERT_EQ(Page(), "ts_Send");
  ASSERT_TRUE(RunUntil([&] { return RoundStopped(); }));
  Settle();
  auto* grid = Find<QTableWidget>("sg_Send");
  ASSERT_EQ(grid->rowCount(), 2);
  const char* rows[2][5] = {{"Deklaracja 1", "przyjęte", "NR-0", "200", "Przyjęto – UPO"},
                            {"Deklaracja 2", "odrzucone", "NR-1", "401", "Opis 401"}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(grid->item(r, c)->text().toStdString(), rows[r][c]) << r << " " << c;
  }
  // Every declaration is final: no "Kontynuuj"; Zamknij is offered.
  EXPECT_TRUE(Find("b_BreakResume")->isHidden());
  EXPECT_EQ(Find<QAbstractButton>("b_BreakResume")->text(), "Kontynuuj");
  EXPECT_TRUE(Find("bClose")->isEnabled());
  EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::ArrowCursor);

  // The status "200" is drawn in green, a rejection in red, other cells in neither.
  const QImage image = grid->viewport()->grab().toImage();
  const auto pixels = [&](int row, int column, QRgb color) {
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    int n = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      for (int x = cell.left(); x <= cell.right(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
    }
    return n;
  };
  const QRgb green = qRgb(0, 128, 0), red = qRgb(255, 0, 0);
  EXPECT_GT(pixels(0, 3, green), 0);
  EXPECT_EQ(pixels(0, 3, red), 0);
  EXPECT_GT(pixels(1, 3, red), 0);
  EXPECT_EQ(pixels(0, 2, green) + pixels(0, 2, red), 0);
}

TEST_F(WizardDialogTest, DraggedListHeightCarriesOverToTheSignedPage) {
  Open({"sending", "sending"});
  QWidget* bar = Find("spl_XMLTop");
  const int before = Find("p_XMLTop")->height();
  ASSERT_EQ(before, 89);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 2));
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 42), bar->mapToGlobal(QPointF(5, 42)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 42));
  Settle();
  EXPECT_EQ(Find("p_XMLTop")->height(), before + 40);
  Find<QListWidget>("lb_XML")->setCurrentRow(1);
  QTest::mouseClick(Find("b_Sign"), Qt::LeftButton);
  Settle();
  ASSERT_EQ(Page(), "ts_SignedData");
  EXPECT_EQ(Find("p_SignedDataTop")->height(), before + 40);
  EXPECT_EQ(Find<QListWidget>("lb_SignedData")->currentRow(), 1);
}

TEST_F(WizardDialogTest, AnExceptionInPostedWorkIsShownAndTheWindowGoesOn) {
  Open({"sign"});
  dispatcher.post([] { throw std::runtime_error("Indeks certyfikatu poza zakresem"); });
  Settle();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Indeks certyfikatu poza zakresem");
  EXPECT_TRUE(dialog->isVisible());
}

}  // namespace

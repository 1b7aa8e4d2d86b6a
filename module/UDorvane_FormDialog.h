#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "module/UDorvane_Form.h"

class QCheckBox;
class QFont;
class QRect;
class QLineEdit;
class QKeySequence;
class QListWidget;
class QMenu;
class QAction;
class QPrinter;
class QStackedWidget;
class QTableWidget;
class THtmlView;

// What a cell of the send grid shows of its text: the text word-wrapped to the cell's width (a word
// wider than that broken where it must be), as many whole lines as fit in the cell's height, at
// least one. When the text does not fit, cut is set and the last line shown ends with "…"; in a
// cell too narrow for any text beside "…", "…" is the one line.
struct TSendGridCellText {
  QStringList lines;
  qreal line_height = 0;
  bool cut = false;
};
// cell is the cell's rectangle inside its grid lines; the text keeps a margin from its edges.
TSendGridCellText FitSendGridCell(const QString& text, const QFont& font, const QRect& cell);
// Where a cell's text goes inside the cell's rectangle.
QRect SendGridTextArea(const QRect& cell);
// The first width of the send grid's column "identyfikator": 199 pixels, or as many as a reference
// number (32 hexadecimal digits, in lower case as the gateway gives them) needs in font to fit in
// one line of the cell.
int SendGridReferenceColumnWidth(const QFont& font);

// The wizard window drawn with Qt Widgets: every widget carries its component name as its object
// name, and every event goes to TDorvane_Form. An exception that a handler raises is shown in an
// error box and the window goes on, as with the form library.
class TDorvane_FormDialog final : public QDialog, public IDorvane_FormView {
 public:
  explicit TDorvane_FormDialog(platform::Dispatcher& dispatcher, QWidget* parent = nullptr);
  // The window whose sending runs on these services (tests).
  TDorvane_FormDialog(platform::Dispatcher& dispatcher, TSendServices services, QWidget* parent = nullptr);
  ~TDorvane_FormDialog() override;

  TDorvane_Form& Form() { return *form_; }
  // The widget of a control.
  QWidget* Control(TControl control) const { return controls_.at(control); }

  void SetActivePage(TWizardPage page) override;
  void SetDefaultButton(std::optional<TControl> button) override;
  void SetEntries(const std::vector<std::string>& texts) override;
  int SelectedEntry(TControl list) const override;
  void SelectEntry(TControl list, int place) override;
  void SetVisible(TControl control, bool visible) override;
  void SetEnabled(TControl control, bool enabled) override;
  void SetChecked(TControl check_box, bool checked) override;
  int Height(TControl panel) const override;
  void SetHeight(TControl panel, int height) override;
  bool CanFocus(TControl control) const override;
  void SetFocus(TControl control) override;
  std::vector<int> GridColumnWidths() const override;
  int GridClientWidth() const override;
  int GridLineWidth() const override;
  void SetGridColumnWidth(int column, int width) override;
  void EndModal(TModalResult result) override;

  // The sending page.
  bool Checked(TControl check_box) const override;
  void SetGridRowCount(int rows) override;
  void SetGridCell(int column, int row, const std::string& text) override;
  void SetGridBusyCursor(bool busy) override;
  void SetBreakResumeButton(const std::string& caption, bool ok_look) override;
  // ---- Previews and document commands ----
  // How the window runs its standard dialogs (SaveDialog1, the folder picker, PrintDialog1): by
  // their exec() unless a test puts in its own runner, which may set the dialog up as a user
  // would and returns its result (QDialog::Accepted or Rejected).
  using TDialogRunner = std::function<int(QDialog&)>;
  void SetDialogRunner(TDialogRunner runner);
  // The action of a menu item, named as the item.
  QAction* MenuAction(TMenuItem item) const { return menu_items_.at(item); }

  std::string EntryText(TControl list, int place) const override;
  int TabIndex() const override;
  void LoadFromString(TControl viewer, std::string html) override;
  int DefFontSize(TControl viewer) const override;
  void SetDefFontSize(TControl viewer, int points) override;
  int SelLength(TControl viewer) const override;
  void SelectAll(TControl viewer) override;
  void ClearSelection(TControl viewer) override;
  void CopyToClipboard(TControl viewer) override;
  void Find(TControl viewer, const std::string& text, bool match_case, std::function<void(bool)> done) override;
  void ShowFindDialog() override;
  void NumPrinterPages(TControl viewer, std::function<void(int)> done) override;
  bool ExecutePrintDialog(TPrintRange& range) override;
  void Print(TControl viewer, int from, int to) override;
  void SetMenuItemEnabled(TMenuItem item, bool enabled) override;
  void PopupSaveMenu(platform::ScreenPoint at) override;
  std::optional<std::string> ExecuteSaveDialog(const std::string& file_name) override;
  std::optional<std::string> SelectFolder(const std::string& caption, const std::string& start) override;
  // ---- end of previews and document commands ----

  // Every other way of rejecting the dialog closes it the ordinary way.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <class F>
  void Guard(F&& handler);
  void Build();
  QWidget* BuildXmlPage();
  QWidget* BuildSignedDataPage();
  QWidget* BuildSendPage();
  QListWidget* List(TControl list) const;
  void Register(TControl control, QWidget* widget);
  void ConnectButton(TControl control);

  // ---- Previews and document commands ----
  void BuildMenus();
  QAction* AddMenuItem(QMenu* menu, TMenuItem item, const char* name, const char* caption,
                       const QKeySequence& shortcut);
  void BuildFindDialog();
  THtmlView* Viewer(TControl viewer) const;
  // True while the engine prints one of the views.
  bool Printing() const;
  // A key or a shortcut check in an HTML view; true when the window's logic took the key.
  bool ViewerKeyEvent(TControl viewer, QEvent* event);
  int RunDialog(QDialog& dialog);
  QPrinter& Printer();
  // ---- end of previews and document commands ----

  std::map<TControl, QWidget*> controls_;
  QStackedWidget* page_control_ = nullptr;
  QWidget* pages_[3] = {};
  QTableWidget* sg_send_ = nullptr;
  // Set while the form changes entries and selections, which call no handler.
  bool updating_ = false;
  bool resizing_ = false;
  bool minimum_set_ = false;
  // The first width of the send grid's column "identyfikator", which the window's minimum size
  // keeps room for.
  int reference_column_width_ = 0;
  // ---- Previews and document commands ----
  QMenu* pm_html_view_ = nullptr;
  QMenu* pm_save_xml_ = nullptr;
  std::map<TMenuItem, QAction*> menu_items_;
  QDialog* find_dialog_ = nullptr;
  QLineEdit* find_text_ = nullptr;
  QCheckBox* find_match_case_ = nullptr;
  TDialogRunner dialog_runner_;
  std::unique_ptr<QPrinter> printer_;
  // ---- end of previews and document commands ----
  std::unique_ptr<TDorvane_Form> form_;
};

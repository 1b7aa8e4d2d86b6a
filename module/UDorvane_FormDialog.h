#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "module/UDorvane_Form.h"

class QListWidget;
class QStackedWidget;
class QTableWidget;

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

  std::map<TControl, QWidget*> controls_;
  QStackedWidget* page_control_ = nullptr;
  QWidget* pages_[3] = {};
  QTableWidget* sg_send_ = nullptr;
  // Set while the form changes entries and selections, which call no handler.
  bool updating_ = false;
  bool resizing_ = false;
  bool minimum_set_ = false;
  std::unique_ptr<TDorvane_Form> form_;
};

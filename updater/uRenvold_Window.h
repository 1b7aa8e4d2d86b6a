#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "updater/uRenvold_Form.h"

class QLabel;
class QListWidget;
class QPushButton;

// The updater's window: draws the list of found host programs and forwards its buttons to the
// logic in TRenvold_Form. Widgets carry the form's component names (Renvold_Form, Label1, clbZEFY,
// bUpdate, BitBtn1, Panel1).
class RenvoldWindow : public QWidget, public IRenvoldView {
 public:
  explicit RenvoldWindow(const std::string& title);
  ~RenvoldWindow() override;

  void SetRows(const std::vector<Row>& rows) override;
  int RowCount() const override;
  bool RowChecked(int row) const override;
  int RowRecord(int row) const override;
  void SetRowChecked(int row, bool checked) override;
  void ClearSelection() override;
  void SetNotFoundPanelVisible(bool visible) override;

  TRenvold_Form& Form() { return *form_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Runs a handler of the logic; an exception that it raises is shown in the program's error box
  // (captioned with its title) and goes no further.
  template <class F>
  void Guard(F&& handler);

  std::string title_;
  QLabel* label_;
  QListWidget* list_;
  QPushButton* update_;
  QPushButton* close_;
  QLabel* panel_;
  std::unique_ptr<TRenvold_Form> form_;
  bool shown_ = false;
};

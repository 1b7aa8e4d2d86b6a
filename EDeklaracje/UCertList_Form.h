#pragma once

#include <QDialog>
#include <memory>

#include "EDeklaracje/UCertListPresenter.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The modal certificate picker "Wybór certyfikatu do podpisania danych" over a TCertList. The
// widgets carry the form's component names as object names (CertList_Form, Panel1, ListBox1,
// Splitter1, Panel2, Panel3, Memo1, Splitter2, Memo2, Panel4, Button1 "Wybierz", Button2 "Anuluj").
// Window thread only.
class TCertList_Form : public QDialog, private ICertListView {
 public:
  explicit TCertList_Form(QWidget* parent = nullptr);
  ~TCertList_Form() override;

  // Stores the list (not owned) and fills the list box.
  void SetSignDataEDeklaracje(TCertList* list);

  // Runs the window modally: mrOk when a certificate was chosen (the list's CertIndex), mrCancel
  // otherwise.
  TModalResult ShowModal();

 private:
  void SetListLines(const std::vector<std::string>& lines) override;
  int SelectedLine() const override;
  void ShowSubject(const std::vector<std::string>& lines) override;
  void ShowIssuer(const std::vector<std::string>& lines) override;

  // Runs a handler of the presenter under the windows' guard (platform/HandlerGuard.h), its error
  // box captioned "UWAGA!".
  template <class F>
  void Guarded(F&& handler);

  QListWidget* ListBox1;
  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  QPushButton* Button1;
  QPushButton* Button2;
  TCertListPresenter FPresenter;
};

// Shows the picker modally over parent (the active window when none is given) for the list; true
// when the user chose a certificate, whose line is then the list's CertIndex. False, showing
// nothing, when the process has no QApplication.
bool ShowCertListForm(TCertList& list, QWidget* parent = nullptr);

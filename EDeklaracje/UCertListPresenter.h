#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "EDeklaracje/UCertList.h"

// The logic of the certificate picker "Wybór certyfikatu do podpisania danych": which certificates
// it lists, what the two description memos show and when "Wybierz" closes the window. The window
// itself only draws and forwards its events.

// How a modal window ended, numbered as the form library numbers its results.
enum class TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// What the presenter needs of the window.
class ICertListView {
 public:
  virtual ~ICertListView() = default;
  // Replaces the list box's lines in one update (the box repaints once); no line is selected.
  virtual void SetListLines(const std::vector<std::string>& lines) = 0;
  // The selected line of the list box; -1 when none.
  virtual int SelectedLine() const = 0;
  // Shows the subject description (Memo1) and the issuer description (Memo2), one line each.
  virtual void ShowSubject(const std::vector<std::string>& lines) = 0;
  virtual void ShowIssuer(const std::vector<std::string>& lines) = 0;
};

// The lines of a text as a memo shows them: CR LF, LF and CR end a line, and a break at the end
// opens no further line.
std::vector<std::string> TextToLines(std::string_view text);

class TCertListPresenter {
 public:
  explicit TCertListPresenter(ICertListView& view) : FView(view) {}

  // Stores the list (not owned) and fills the list box with one display line per certificate.
  void SetSignDataEDeklaracje(TCertList* list);
  TCertList* SignDataEDeklaracje() const { return FSignDataEDeklaracje; }

  // A click on the list box (or a move of its selection): shows the selected certificate's
  // descriptions; with no line selected the memos stay as they are.
  void ListBox1Click();

  // "Wybierz": with a line selected, makes it the list's CertIndex and gives mrOk; with none,
  // gives mrNone and the window stays open.
  TModalResult Button1Click();

 private:
  ICertListView& FView;
  TCertList* FSignDataEDeklaracje = nullptr;
};

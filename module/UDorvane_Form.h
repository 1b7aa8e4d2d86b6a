#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "EDeklaracje/UCertListPresenter.h"  // TModalResult, shared with the certificate picker
#include "module/Dorvane.h"
#include "module/UDorvane_SendThread.h"
#include "module/UXMLData.h"

namespace platform {
class Dispatcher;
}

// The engine mode: 1 and 3 send up to 15 declarations at once, every other value one at a time.
// 3 at load; written by SetEngineMode and TestEngineMode, read when the wizard opens.
extern uint8_t EngineMode;

// The message the wizard posts to itself; its WParam names the action, which runs on the
// window's thread after everything queued before it.
inline constexpr uint32_t WM_WIZARD_ACTION = 0x0401;
inline constexpr uint32_t waSendNext = 1;      // the next declarations of the send round
inline constexpr uint32_t waFocus = 3;         // the focus to the page's entry list or view
inline constexpr uint32_t waStartSending = 4;  // the sending page, and "Wyślij" pressed

// The option bits of SWNParam.
inline constexpr uint16_t swnHideResumeContinue = 1;  // "do skutku" hidden and unticked
inline constexpr uint16_t swnKeepBreakControls = 2;   // the send page's break controls stay as they are
inline constexpr uint16_t swnCloseWhenStopped = 4;    // the window closes when a send round stops

inline constexpr int32_t MaxSendThreadCount = 15;
// Automatic send rounds after one started by the user, the first round counted.
inline constexpr int32_t MaxSendLoop = 2;

enum class TWizardPage { ts_XML, ts_SignedData, ts_Send };

// The controls that the window's logic reads or changes, named as the window's components.
enum class TControl {
  p_XMLTop,
  spl_XMLTop,
  lb_XML,
  TabControl1,
  hv_XML,
  b_Sign,
  b_SaveXML,
  p_SignedDataTop,
  spl_SignedData,
  lb_SignedData,
  hv_SignedData,
  b_Send,
  BitBtn4,
  sg_Send,
  b_BreakResume,
  cb_ResumeContinue,
  bClose,
};

// What the wizard's logic needs of its window. The window only draws and forwards its events to
// TDorvane_Form; nothing here calls back into the form.
class IDorvane_FormView {
 public:
  virtual ~IDorvane_FormView() = default;

  virtual void SetActivePage(TWizardPage page) = 0;
  // The button that Enter presses; none when the page has no default button.
  virtual void SetDefaultButton(std::optional<TControl> button) = 0;

  // Replaces the entries of both list boxes, lb_XML and lb_SignedData, with these texts (UTF-8).
  virtual void SetEntries(const std::vector<std::string>& texts) = 0;
  // The selected place of a list box, -1 when none is; selecting -1 clears the selection.
  virtual int SelectedEntry(TControl list) const = 0;
  virtual void SelectEntry(TControl list, int place) = 0;

  virtual void SetVisible(TControl control, bool visible) = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual void SetChecked(TControl check_box, bool checked) = 0;
  // The height of a list panel (p_XMLTop, p_SignedDataTop) in pixels.
  virtual int Height(TControl panel) const = 0;
  virtual void SetHeight(TControl panel, int height) = 0;
  // True when the control is shown, enabled and takes the focus.
  virtual bool CanFocus(TControl control) const = 0;
  virtual void SetFocus(TControl control) = 0;

  // The grid sg_Send: its column widths, the width inside its frame, and what each grid line adds
  // to a column's width.
  virtual std::vector<int> GridColumnWidths() const = 0;
  virtual int GridClientWidth() const = 0;
  virtual int GridLineWidth() const = 0;
  virtual void SetGridColumnWidth(int column, int width) = 0;

  // Ends the window's modal loop with this result; the form has run its close checks.
  virtual void EndModal(TModalResult result) = 0;

  // The sending page. A view without one may leave these as they are.
  // Whether a check box is ticked.
  virtual bool Checked(TControl check_box) const { return false; }
  // The grid sg_Send: its rows, the header row 0 included, and the text of a cell (UTF-8).
  virtual void SetGridRowCount(int rows) {}
  virtual void SetGridCell(int column, int row, const std::string& text) {}
  // The hourglass over the grid, or the grid's own cursor.
  virtual void SetGridBusyCursor(bool busy) {}
  // The caption of b_BreakResume and its look: the standard OK look, or the standard cancel look.
  // Neither look makes it the button that Enter or Esc presses.
  virtual void SetBreakResumeButton(const std::string& caption, bool ok_look) {}
};

// How a cell of the send grid is drawn: bold in a colour (RGB) or in the grid's font.
struct TSendGridCellStyle {
  bool bold = false;
  uint32_t color = 0;  // 0xRRGGBB, with bold only
};
// Column 3 holds the status: "200" is bold green, 400 and above bold red.
TSendGridCellStyle SendGridCellStyle(int column, int row, const std::string& text);

// The wizard window's logic: the declarations to sign (page 1), the signed data (page 2) and the
// sending (page 3). It lives on the window's thread; everything it posts to itself goes through
// the dispatcher and is dropped once the form is gone.
class TDorvane_Form {
 public:
  // Runs FormCreate.
  TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher);
  ~TDorvane_Form();
  TDorvane_Form(const TDorvane_Form&) = delete;
  TDorvane_Form& operator=(const TDorvane_Form&) = delete;

  // Properties that ShowWizardNew writes in this order before the window is shown.
  TXMLDataList* XMLDataList() const { return FXMLDataList; }
  void SetXMLDataList(TXMLDataList* list);  // fills the entry lists
  bool Test() const { return FTest; }
  void SetTest(bool test) { FTest = test; }
  uint16_t SWNParam() const { return FSWNParam; }
  void SetSWNParam(uint16_t param);
  TChangeStatusEvent OnChangeStatusProc() const { return FOnChangeStatusProc; }
  void SetOnChangeStatusProc(TChangeStatusEvent proc) { FOnChangeStatusProc = proc; }

  bool IsSend() const { return FIsSend; }
  // Always true: the send threads hand it to their gateway client. Writing sets the engine choice.
  bool UseSynapse() const { return true; }
  void SetUseSynapse(bool use) { FUseSynapse = use; }
  // How many send threads may run at once.
  int32_t MaxSendThreads() const { return FUseSynapse ? 1 : MaxSendThreadCount; }

  // The declaration position of the selected entry of the active page's list box; -1 when none is
  // selected, and on the sending page.
  int32_t SelectedItemIndex() const;
  // The declaration's text at Index; an Index below 0 means declaration 0 of a list of one, any
  // other Index outside the list an empty text.
  std::string ItemXML(int32_t Index) const;
  bool InternetConnected() const;

  TWizardPage ActivePage() const { return FActivePage; }
  TModalResult ModalResult() const { return FModalResult; }
  // The buttons that Enter and Esc press on a page.
  static std::optional<TControl> DefaultButtonOf(TWizardPage page);
  static std::optional<TControl> CancelButtonOf(TWizardPage page);

  // Events of the window.
  void FormShow();
  void FormResize();
  void FormDestroy();
  bool FormCloseQuery();
  void FormClose();
  // The close box: closes the window the ordinary way (close checks, then FormClose) with the
  // result cancel unless FormClose gives another; true when the window closes.
  bool Close();
  // mrNone keeps the window open; any other result closes it the ordinary way with that result.
  void SetModalResult(TModalResult result);

  // A click on one of the window's buttons or check boxes.
  void Click(TControl control);
  // Esc presses the page's cancel button; pages without one ignore it.
  void KeyEscape();

  void b_SignClick();
  void BitBtn4Click();
  void b_SendClick();
  void bCloseClick();
  void b_BreakResumeClick();
  void b_SaveXMLClick();
  void lb_XMLClick();
  void lb_SignedDataClick();
  void TabControl1Change();

  void WMWizardAction(uint32_t WParam);

 private:
  void FormCreate();
  void PostWizardAction(uint32_t WParam);
  void ShowPage(TWizardPage page);
  void FocusEntryListOrViewer(TControl list, TControl viewer);

  // ---- The send machinery of the sending page (UDorvane_FormSend.cpp) ----
 public:
  // The form on these services instead of the real clock, timers and gateway.
  TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher, TSendServices services);

  // The send round: starts it or carries it on, starts the next threads, stops it.
  void StartSending();
  void SendNext();
  void StopSending();
  // True when no declaration waits to be sent or is still being processed.
  bool AllFinal() const;
  void UpdateSendButtons();
  // The end notice of the send thread with this id.
  void SendThreadTerminated(uint64_t id);
  void AddLastError(const IErrorPtr& error);
  void ShowLastErrors();
  std::string ConnectionErrorText(const IErrorPtr& error) const;
  void AddToListOfSentData(const TXMLDataPtr& data);
  void FillSendGrid();
  void UpdateGridRow(int32_t I);
  // The row of the declaration; index_hint, when it still points at it, spares the search.
  void UpdateGridRowOf(const TXMLData* data, int32_t index_hint = -1);
  void Timer2Timer();
  void Timer3Timer();
  bool Timer2Enabled() const { return FTimer2->Enabled(); }
  bool Timer3Enabled() const { return FTimer3->Enabled(); }
  // The send threads in FSendThreadList, and those of them whose run has not ended yet.
  size_t SendThreadCount() const { return FSendThreadList.size(); }
  size_t ActiveSendThreadCount() const;
  bool UserBreak() const { return FUserBreak; }

 private:
  friend class TSendThread;

  // A set of declarations in the order they came, each held so that it cannot be freed (and its
  // address reused) while the set knows it.
  class TDeclarationSet {
   public:
    bool Contains(const TXMLData* d) const { return FIndex.count(d) != 0; }
    // False when it was there already.
    bool Add(const TXMLDataPtr& d);
    size_t Size() const { return FItems.size(); }
    void Clear();

   private:
    std::vector<TXMLDataPtr> FItems;
    std::unordered_set<const TXMLData*> FIndex;
  };

  void TerminateSendThreadsAndWait();
  // Waits, processing the window's messages, while send threads run and until is not reached.
  void WaitForSendThreads(std::optional<std::chrono::milliseconds> limit, std::chrono::milliseconds step);
  bool SendingAllowed() const { return FIsSend && !FSendThreadsTerminate && !FClosing; }
  bool HasRunningThread(const TXMLData* data) const;
  bool NeedsSendThread(const TXMLData& data) const;
  // True when every declaration of the list went through the send round or failed in it.
  bool AllWentThroughRound() const;
  // True when no declaration is left that the current send round would still start.
  bool NothingLeftForRound() const;
  void StartSendThread(const TXMLDataPtr& data, int32_t index);
  void RestartSendScan();

  TSendServices FServices;
  std::unique_ptr<IFormTimer> FTimer2;
  std::unique_ptr<IFormTimer> FTimer3;
  std::vector<std::unique_ptr<TSendThread>> FSendThreadList;
  uint64_t FNextThreadId = 1;
  // Declarations whose send failed in this round: they wait for a later round, or for OK to the
  // connection question.
  TDeclarationSet FFailedInRound;
  // The walk of SendNext: declarations before this place need no thread in the current round.
  int32_t FSendScan = 0;
  uint64_t FSendScanGeneration = 0;
  std::set<std::pair<int32_t, std::string>> FLastErrorKeys;
  bool FShowingErrors = false;
  bool FClosing = false;
  bool FDestroying = false;
  // ---- end of the send machinery ----

 private:
  IDorvane_FormView& FView;
  platform::Dispatcher& FDispatcher;
  // Posted actions hold it weakly, so that one arriving after the form is gone does nothing.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

  TXMLDataList* FXMLDataList = nullptr;
  bool FIsSend = false;
  TDeclarationSet FListOfSentData;
  bool FTest = false;
  uint16_t FSWNParam = 0;
  std::vector<IErrorPtr> FLastErrors;
  bool FUserBreak = false;
  bool FSendThreadsTerminate = false;
  TChangeStatusEvent FOnChangeStatusProc = nullptr;
  int32_t FSendLoop = 0;
  bool FUseSynapse = false;

  // The declaration position that each entry of the two list boxes stands for, in entry order.
  std::vector<int32_t> FEntries;
  TWizardPage FActivePage = TWizardPage::ts_XML;
  TModalResult FModalResult = TModalResult::mrNone;
};

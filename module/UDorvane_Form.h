#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "EDeklaracje/UCertListPresenter.h"  // TModalResult, shared with the certificate picker
#include "module/Dorvane.h"
#include "module/UDorvane_SendThread.h"
#include "module/UXMLData.h"
#include "platform/UserInterface.h"

namespace platform {
class Dispatcher;
}
class TXMLToHTML;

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

// ---- Previews and document commands ----

// The items of the two popup menus: pmHTMLView of both HTML views and pm_SaveXML of "Zapisz XML".
enum class TMenuItem {
  Powiksz1,
  Pomniejsz1,
  Kopiuj1,
  Szukaj1,
  Drukuj1,
  pm_SaveSelectedXML,
  pm_SaveAllXMLs,
};

// The tabs of TabControl1.
inline constexpr int tabHTML = 0;
inline constexpr int tabFormularz = 1;

// The virtual-key codes that hv_KeyDown acts on besides the letters 'F', 'C' and 'P': the numeric
// keypad's plus and minus.
inline constexpr uint16_t vkAdd = 0x6B;
inline constexpr uint16_t vkSubtract = 0x6D;

// The base font size of the HTML views: at start, the step of each zoom command and the smallest
// size zooming out reaches.
inline constexpr int kDefFontSize = 9;
inline constexpr int kZoomStep = 3;
inline constexpr int kMinFontSize = 3;

// The page range of the print dialog: the bounds the user may choose from, the range offered and,
// after the dialog, whether the user chose a range of pages rather than all of them.
struct TPrintRange {
  int MinPage = 1;
  int MaxPage = 1;
  int FromPage = 1;
  int ToPage = 1;
  bool PageNumsChosen = false;
};

// The registry value of the folder into which XML was last saved (current user), ending in "/".
inline constexpr char kXMLSaveKey[] = "Software\\Tarvzef\\Halvo";
inline constexpr char kXMLSaveLastPath[] = "XMLSaveLastPath";

// ---- end of previews and document commands ----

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
  // ---- Previews and document commands ----
  // A view without previews may leave these as they are: it shows nothing and every dialog is
  // cancelled.
  // The text of the entry at a place of a list box (lb_XML, lb_SignedData), UTF-8.
  virtual std::string EntryText(TControl /*list*/, int /*place*/) const { return {}; }
  // The selected tab of TabControl1 (tabHTML, tabFormularz).
  virtual int TabIndex() const { return tabHTML; }
  // Shows one complete HTML text (UTF-8) in an HTML view (hv_XML, hv_SignedData), with no base
  // address.
  virtual void LoadFromString(TControl /*viewer*/, std::string /*html*/) {}
  // The base font size of an HTML view in points.
  virtual int DefFontSize(TControl /*viewer*/) const { return kDefFontSize; }
  virtual void SetDefFontSize(TControl /*viewer*/, int /*points*/) {}
  // The selection of an HTML view: its length in characters, selecting the whole text, clearing
  // the selection, and copying the selection to the clipboard.
  virtual int SelLength(TControl /*viewer*/) const { return 0; }
  virtual void SelectAll(TControl /*viewer*/) {}
  virtual void ClearSelection(TControl /*viewer*/) {}
  virtual void CopyToClipboard(TControl /*viewer*/) {}
  // Searches an HTML view forward from its selection, or from the start of its page when nothing
  // is selected, for the text (UTF-8); a match is selected and scrolled into sight. done learns
  // whether there was one, later, on the window thread.
  virtual void Find(TControl /*viewer*/, const std::string& /*text*/, bool /*match_case*/,
                    std::function<void(bool found)> done) {
    done(false);
  }
  // Opens the modeless find dialog FindDialog1, or brings it to the front; each of its finds comes
  // back as FindDialog1Find.
  virtual void ShowFindDialog() {}
  // The number of pages an HTML view takes on the window's printer, given to done later, on the
  // window thread.
  virtual void NumPrinterPages(TControl /*viewer*/, std::function<void(int pages)> done) { done(1); }
  // Runs PrintDialog1 with the bounds and range given; true when the user confirmed, with the
  // chosen range written back.
  virtual bool ExecutePrintDialog(TPrintRange& /*range*/) { return false; }
  // Prints pages from..to of an HTML view on the printer the print dialog chose; pages beyond the
  // last one are left out.
  virtual void Print(TControl /*viewer*/, int /*from*/, int /*to*/) {}
  virtual void SetMenuItemEnabled(TMenuItem /*item*/, bool /*enabled*/) {}
  // Opens pm_SaveXML at a point of the screen; pm_SaveXMLPopup runs as it opens and each item's
  // click comes back as its handler.
  virtual void PopupSaveMenu(platform::ScreenPoint /*at*/) {}
  // Runs SaveDialog1, owned by the window, proposing the file name (a path when it holds a
  // folder); the chosen path, or nullopt when the user cancels.
  virtual std::optional<std::string> ExecuteSaveDialog(const std::string& /*file_name*/) { return std::nullopt; }
  // Runs the folder picker, owned by the window, with the caption, starting at the folder; the
  // chosen folder, or nullopt when the user cancels.
  virtual std::optional<std::string> SelectFolder(const std::string& /*caption*/, const std::string& /*start*/) {
    return std::nullopt;
  }
  // ---- end of previews and document commands ----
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

  // ---- Previews and document commands ----
  // The rendering component's report (its OnEndTransform).
  void TransformEnded(const void* Sender, const std::string& HTML, const std::string& ErrorText, int ErrorCount);
  void UpdateZoomMenu();
  bool MenuItemEnabled(TMenuItem item) const;
  // A click on a menu item; a disabled one does nothing.
  void Click(TMenuItem item);
  void pm_SaveXMLPopup();
  void pm_SaveSelectedXMLClick();
  void pm_SaveAllXMLsClick();
  void Powiksz1Click();
  void Pomniejsz1Click();
  void Kopiuj1Click();
  void Szukaj1Click();
  void Drukuj1Click();
  void FindDialog1Find(const std::string& FindText, bool MatchCase);
  // A key pressed in an HTML view; true when it ran a command.
  bool hv_KeyDown(TControl Sender, uint16_t Key, bool Ctrl);
  // What the previews hold: the rendering component (none before the first preview), the last
  // rendered form or the error text in its place, and the declaration text last rendered.
  const TXMLToHTML* XMLToHTML() const { return FXMLToHTML.get(); }
  const std::string& LastHTML() const { return FLastHTML; }
  const std::string& LastXML() const { return FLastXML; }
  // ---- end of previews and document commands ----

 private:
  void FormCreate();
  void PostWizardAction(uint32_t WParam);
  void ShowPage(TWizardPage page);
  void FocusEntryListOrViewer(TControl list, TControl viewer);

  // ---- Previews and document commands ----
  // The HTML view of the active page; none on the sending page.
  std::optional<TControl> ActiveViewer() const;
  void RenderForm(const std::string& Text);
  void StartInspection(std::string Text);
  void InspectionEnded(const std::string& Failure);
  void FocusViewer(TControl Viewer);
  void FocusActiveViewer();
  void CopyViewerText(TControl Viewer);
  void PrintViewer(TControl Viewer);
  void FindInViewer(TControl Viewer, const std::string& FindText, bool MatchCase);
  void ZoomInViewer();
  void ZoomOutViewer();
  void ZoomViewer(int step);
  void PrintPages(TControl Viewer, int pages);
  // Shows a page in hv_XML; an XML page still being put together for it is dropped.
  void ShowInXmlView(const std::string& html);
  // The XML page of Index in hv_XML: put together at once for small declarations, on a worker for
  // large ones, so that the window never waits on it.
  void ShowXmlPreviewPage(int32_t Index);
  // What the XML page of one request reads, copied on the window thread: the titles of all
  // declarations and the texts of the ones it shows.
  struct TXmlPageJob {
    uint64_t Stamp = 0;
    int32_t Index = -1;
    TXMLDataList List;
  };
  void StartXmlPage(std::unique_ptr<TXmlPageJob> Job);
  void XmlPageBuilt(uint64_t Stamp, std::string Page);
  std::string LastSaveFolder() const;
  // ---- end of previews and document commands ----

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
  bool TakesPartInRounds(const TXMLData& data) const { return FRoundDeclarations.Contains(&data); }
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
  // The declarations the send rounds of this wizard serve: those in the list when sending first
  // began. One added later (by the host's callback) waits for the next wizard.
  TDeclarationSet FRoundDeclarations;
  bool FRoundDeclarationsTaken = false;
  // Declarations that a thread of this wizard saw accepted without a UPO; the next thread that
  // sees the same ends them accepted, with the error that the receipt is missing.
  TDeclarationSet FReceiptAwaited;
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

  // ---- Previews and document commands ----
  std::string FLastHTML;
  std::string FLastXML;
  bool FZoomEnabled = true;
  bool FSaveAllEnabled = false;
  // Last, so that it goes first: its threads end before anything their reports touch.
  std::unique_ptr<TXMLToHTML> FXMLToHTML;
  // The inspection of a new input (parsing, and the downloads and validation it may need) runs on
  // a worker, so that the window never waits for the network. While it runs the renderer is the
  // worker's alone; a text chosen meanwhile waits in FPendingText and is inspected next.
  bool FInspecting = false;
  std::string FInspectedText;
  std::optional<std::string> FPendingText;
  // After the renderer, so that it goes even earlier: the worker ends before the renderer does.
  std::jthread FInspectThread;
  // Counts what hv_XML was asked to show, so that only the XML page of the latest request shows.
  uint64_t FXmlPageStamp = 0;
  // The worker putting an XML page together from copies of the declarations, and the request that
  // came meanwhile.
  bool FBuildingXmlPage = false;
  std::unique_ptr<TXmlPageJob> FPendingXmlPage;
  std::jthread FXmlPageThread;
  // ---- end of previews and document commands ----
};

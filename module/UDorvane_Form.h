#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EDeklaracje/UCertListPresenter.h"  // TModalResult, shared with the certificate picker
#include "module/Dorvane.h"
#include "module/UDorvane_FormControls.h"
#include "module/UDorvane_SendRound.h"
#include "module/UXMLData.h"
#include "platform/UserInterface.h"

namespace platform {
class Dispatcher;
}
class TXMLToHTML;

// The engine mode: 1 and 3 send up to 15 declarations at once, every other value one at a time.
// The module keeps it with its state (this value at load); the wizard takes it when it opens.
inline constexpr uint8_t kInitialEngineMode = 3;

// The message the wizard posts to itself; its WParam names the action, which runs on the
// window's thread after everything queued before it.
inline constexpr uint32_t WM_WIZARD_ACTION = 0x0401;
inline constexpr uint32_t waSendNext = 1;      // the next declarations of the send round
inline constexpr uint32_t waFocus = 3;         // the focus to the page's entry list or view
inline constexpr uint32_t waStartSending = 4;  // the sending page, and "Wyślij" pressed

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

// What the wizard's logic needs of its window: its send page (IDorvane_SendView, whose control
// calls serve the other pages too) and the rest below. The window only draws and forwards its
// events to TDorvane_Form; nothing here calls back into the form.
class IDorvane_FormView : public virtual IDorvane_SendView {
 public:

  virtual void SetActivePage(TWizardPage page) = 0;
  // The button that Enter presses; none when the page has no default button.
  virtual void SetDefaultButton(std::optional<TControl> button) = 0;

  // Replaces the entries of both list boxes, lb_XML and lb_SignedData, with these texts (UTF-8).
  virtual void SetEntries(const std::vector<std::string>& texts) = 0;
  // The selected place of a list box, -1 when none is; selecting -1 clears the selection.
  virtual int SelectedEntry(TControl list) const = 0;
  virtual void SelectEntry(TControl list, int place) = 0;

  // The height of a list panel (p_XMLTop, p_SignedDataTop) in pixels.
  virtual int Height(TControl panel) const = 0;
  virtual void SetHeight(TControl panel, int height) = 0;
  // True when the control is shown, enabled and takes the focus.
  virtual bool CanFocus(TControl control) const = 0;
  virtual void SetFocus(TControl control) = 0;

  // Ends the window's modal loop with this result; the form has run its close checks.
  virtual void EndModal(TModalResult result) = 0;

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

// The wizard window's logic: the declarations to sign (page 1), the signed data (page 2) and the
// sending (page 3). It lives on the window's thread; everything it posts to itself goes through
// the dispatcher and is dropped once the form is gone. The sending page is its TDorvane_SendRound,
// to which its handlers of that page forward.
class TDorvane_Form : private IDorvane_SendRoundWindow {
 public:
  // Runs FormCreate.
  TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher);
  // The form on these services instead of the real clock, timers and gateway.
  TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher, TSendServices services);
  ~TDorvane_Form() override;
  TDorvane_Form(const TDorvane_Form&) = delete;
  TDorvane_Form& operator=(const TDorvane_Form&) = delete;

  // Properties that ShowWizardNew writes in this order before the window is shown.
  TXMLDataList* XMLDataList() const override { return FXMLDataList; }
  void SetXMLDataList(TXMLDataList* list);  // fills the entry lists
  bool Test() const { return FSendRound.Test(); }
  void SetTest(bool test) { FSendRound.SetTest(test); }
  uint16_t SWNParam() const { return FSendRound.SWNParam(); }
  void SetSWNParam(uint16_t param) { FSendRound.SetSWNParam(param); }
  TChangeStatusEvent OnChangeStatusProc() const { return FSendRound.OnChangeStatusProc(); }
  void SetOnChangeStatusProc(TChangeStatusEvent proc) { FSendRound.SetOnChangeStatusProc(proc); }
  // The engine mode the window sends in (kInitialEngineMode until set); set before sending starts.
  void SetEngineMode(uint8_t mode) { SetUseSynapse(mode != 1 && mode != 3); }

  bool IsSend() const { return FSendRound.IsSend(); }
  // Always true: the send threads hand it to their gateway client. Writing sets the engine choice.
  bool UseSynapse() const { return true; }
  void SetUseSynapse(bool use) { FSendRound.SetUseSynapse(use); }
  // How many send threads may run at once.
  int32_t MaxSendThreads() const { return FSendRound.MaxSendThreads(); }

  // The sending page.
  TDorvane_SendRound& SendRound() { return FSendRound; }
  const TDorvane_SendRound& SendRound() const { return FSendRound; }

  // The declaration position of the selected entry of the active page's list box; -1 when none is
  // selected, and on the sending page.
  int32_t SelectedItemIndex() const;
  // The declaration's text at Index; an Index below 0 means declaration 0 of a list of one, any
  // other Index outside the list an empty text.
  std::string ItemXML(int32_t Index) const;
  bool InternetConnected() const override;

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
  bool Close() override;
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

  void Timer2Timer();
  void Timer3Timer();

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
  void PostSendNext() override { PostWizardAction(waSendNext); }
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

  IDorvane_FormView& FView;
  platform::Dispatcher& FDispatcher;
  // Posted actions hold it weakly, so that one arriving after the form is gone does nothing.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

  TXMLDataList* FXMLDataList = nullptr;

  // The declaration position that each entry of the two list boxes stands for, in entry order.
  std::vector<int32_t> FEntries;
  TWizardPage FActivePage = TWizardPage::ts_XML;
  TModalResult FModalResult = TModalResult::mrNone;
  // After the window's fields that it reaches.
  TDorvane_SendRound FSendRound;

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

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EDeklaracje/UCertListPresenter.h"  // TModalResult, shared with the certificate picker
#include "module/Dorvane.h"
#include "module/UDorvane_FormControls.h"
#include "module/UDorvane_PreviewPages.h"
#include "module/UDorvane_SendRound.h"
#include "module/UXMLData.h"
#include "platform/UserInterface.h"

namespace platform {
class Dispatcher;
}

// The engine mode: 1 and 3 send up to 15 declarations at once, every other value one at a time.
// The module keeps it with its state (this value at load); the wizard takes it when it opens.
inline constexpr uint8_t kInitialEngineMode = 3;

// The message the wizard posts to itself; its WParam names the action, which runs on the
// window's thread after everything queued before it.
inline constexpr uint32_t WM_WIZARD_ACTION = 0x0401;
inline constexpr uint32_t waSendNext = 1;      // the next declarations of the send round
inline constexpr uint32_t waFocus = 3;         // the focus to the page's entry list or view
inline constexpr uint32_t waStartSending = 4;  // the sending page, and "Wyślij" pressed

// What the wizard's logic needs of its window: its send page (IDorvane_SendView, whose control
// calls serve the other pages too), its previews (IDorvane_PreviewView) and the rest below. The
// window only draws and forwards its events to TDorvane_Form; nothing here calls back into the form.
class IDorvane_FormView : public virtual IDorvane_SendView, public virtual IDorvane_PreviewView {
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

};

// The wizard window's logic: the declarations to sign (page 1), the signed data (page 2) and the
// sending (page 3). It lives on the window's thread; everything it posts to itself goes through
// the dispatcher and is dropped once the form is gone. The sending page is its TDorvane_SendRound
// and the previews with their commands its TDorvane_PreviewPages, to which its handlers of them
// forward.
class TDorvane_Form : private IDorvane_SendRoundWindow, private IDorvane_PreviewWindow {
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
  // The previews and the document commands.
  TDorvane_PreviewPages& Previews() { return FPreviews; }
  const TDorvane_PreviewPages& Previews() const { return FPreviews; }

  // The declaration position of the selected entry of the active page's list box; -1 when none is
  // selected, and on the sending page.
  int32_t SelectedItemIndex() const override;
  // The declaration's text at Index; an Index below 0 means declaration 0 of a list of one, any
  // other Index outside the list an empty text.
  std::string ItemXML(int32_t Index) const override;
  bool InternetConnected() const override;

  TWizardPage ActivePage() const override { return FActivePage; }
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
  void b_SaveXMLClick() { FPreviews.PopupSaveMenu(); }
  void lb_XMLClick() { FPreviews.ShowXmlEntry(); }
  void lb_SignedDataClick() { FPreviews.ShowSignedEntry(); }
  void TabControl1Change() { FPreviews.TabChanged(); }

  void Timer2Timer();
  void Timer3Timer();

  void WMWizardAction(uint32_t WParam);

  // The previews and document commands.
  void TransformEnded(const void* Sender, const std::string& HTML, const std::string& ErrorText, int ErrorCount) {
    FPreviews.TransformEnded(Sender, HTML, ErrorText, ErrorCount);
  }
  void UpdateZoomMenu() { FPreviews.UpdateZoomMenu(); }
  bool MenuItemEnabled(TMenuItem item) const { return FPreviews.MenuItemEnabled(item); }
  // A click on a menu item; a disabled one does nothing.
  void Click(TMenuItem item) { FPreviews.Click(item); }
  void pm_SaveXMLPopup() { FPreviews.SaveMenuOpens(); }
  void pm_SaveSelectedXMLClick() { FPreviews.SaveSelectedXML(); }
  void pm_SaveAllXMLsClick() { FPreviews.SaveAllXMLs(); }
  void Powiksz1Click() { FPreviews.ZoomInViewer(); }
  void Pomniejsz1Click() { FPreviews.ZoomOutViewer(); }
  void Kopiuj1Click() { FPreviews.CopyActiveViewerText(); }
  void Szukaj1Click() { FPreviews.ShowFindDialog(); }
  void Drukuj1Click() { FPreviews.PrintActiveViewer(); }
  void FindDialog1Find(const std::string& FindText, bool MatchCase) { FPreviews.FindInActiveViewer(FindText, MatchCase); }
  // A key pressed in an HTML view; true when it ran a command.
  bool hv_KeyDown(TControl /*Sender*/, uint16_t Key, bool Ctrl) { return FPreviews.KeyDown(Key, Ctrl); }
  const TXMLToHTML* XMLToHTML() const { return FPreviews.XMLToHTML(); }
  const std::string& LastHTML() const { return FPreviews.LastHTML(); }
  const std::string& LastXML() const { return FPreviews.LastXML(); }

 private:
  void FormCreate();
  void PostWizardAction(uint32_t WParam);
  void PostSendNext() override { PostWizardAction(waSendNext); }
  void ShowPage(TWizardPage page);
  void FocusEntryListOrViewer(TControl list, TControl viewer);

  // What the previews reach.
  const std::vector<int32_t>& Entries() const override { return FEntries; }
  int SelectedEntry(TControl list) const override;
  void FocusControl(TControl control) override;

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

  // Last, so that it goes first: its workers end before anything their reports touch.
  TDorvane_PreviewPages FPreviews;
};

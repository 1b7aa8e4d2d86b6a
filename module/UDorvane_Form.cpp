/*
 * Drives the wizard's three pages: the declarations to sign, the signed data and the sending.
 * SetXMLDataList fills FEntries, which maps each list box place to a declaration position;
 * SelectedItemIndex and the previews read through it. Button clicks arrive through Click and go to
 * their handlers. Every page change goes through ShowPage, which keeps FActivePage, the default
 * button and the zoom menu in step. Actions that must run later are posted to the dispatcher,
 * guarded by a weak pointer to FAlive. Closing runs SetModalResult, then FormCloseQuery, FormClose
 * and finally EndModal.
 */
#include "module/UDorvane_Form.h"

#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "lib/UVeskLIBUtils.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"

namespace {

// Any page other than ts_SignedData maps to lb_XML, ts_Send included; SelectedItemIndex returns
// before asking on that page.
TControl EntryListOf(TWizardPage page) {
  return page == TWizardPage::ts_SignedData ? TControl::lb_SignedData : TControl::lb_XML;
}

}  // namespace

// Delegates to the other constructor with the services that DefaultSendServices builds on this
// dispatcher.
TDorvane_Form::TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher)
    : TDorvane_Form(view, dispatcher, DefaultSendServices(dispatcher)) {}

TDorvane_Form::TDorvane_Form(IDorvane_FormView& view, platform::Dispatcher& dispatcher, TSendServices services)
    : FView(view),
      FDispatcher(dispatcher),
      FSendRound(view, *this, dispatcher, std::move(services)),
      FPreviews(view, *this, dispatcher, FAlive) {
  // Runs after every member is built, FPreviews included, because ShowPage reaches FPreviews
  // through UpdateZoomMenu.
  FormCreate();
}

TDorvane_Form::~TDorvane_Form() {
  // Normally FormDestroy has run; a form destroyed without it still outlives its send threads,
  // which end before the previews go.
  FAlive.reset();
  // FAlive is already reset here, so a wizard action still queued on the dispatcher finds its weak
  // pointer expired and does nothing.
  FSendRound.Destroy();
}

void TDorvane_Form::FormCreate() {
  // kInitialEngineMode is 3, so SetEngineMode passes false to SetUseSynapse; a mode of 2 would
  // pass true.
  SetEngineMode(kInitialEngineMode);
  ShowPage(TWizardPage::ts_XML);
}

// Rebuilds FEntries from scratch, so a second call drops the old entries. A null list counts as
// empty: it leaves both list boxes empty and the list panels hidden.
void TDorvane_Form::SetXMLDataList(TXMLDataList* list) {
  FXMLDataList = list;
  FEntries.clear();
  std::vector<std::string> texts;
  bool some_to_sign = false;
  bool some_awaiting = false;
  const int32_t count = list != nullptr ? list->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TXMLData& data = *list->GetItems(i);
    bool listed = false;
    switch (data.State()) {
      case TXMLDataState::ds_ToSign:
      case TXMLDataState::ds_Signed:
        // A declaration signed by an earlier wizard but never sent is listed again, so that it
        // can be signed anew and sent; one with a reference number is only asked after.
        if (IsReferenceNumber(data.FRefId)) {
          // Counts only as awaiting an answer: it gets no entry. Unless another declaration is
          // listed, the wizard goes straight to sending.
          some_awaiting = true;
        } else {
          listed = true;
        }
        break;
      case TXMLDataState::ds_WhenSending:
        listed = true;
        break;
      case TXMLDataState::ds_DataExpect:
        some_awaiting = true;
        break;
      case TXMLDataState::ds_SentAccept:
      case TXMLDataState::ds_IsNotAccept:
        break;
    }
    if (!listed) continue;
    some_to_sign = true;
    FEntries.push_back(i);
    // Untitled entries are numbered from one by their position in the whole list, not by entry
    // place: position 2 shows as "XML 3" even when positions 0 and 1 were skipped.
    texts.push_back(data.FTitle.empty() ? "XML " + std::to_string(i + 1) : Utf8ToText(data.FTitle));
  }
  // Both list boxes get the same texts. A place in lb_XML therefore means the same declaration as
  // that place in lb_SignedData, which is what b_SignClick and BitBtn4Click rely on when they copy
  // places between them.
  FView.SetEntries(texts);
  // some_to_sign is set exactly when an entry is added, so both checks agree. The first entry is
  // selected and its preview shown. With nothing to sign but some awaiting an answer, the start of
  // sending is posted, so it runs after the current handler and anything queued before it.
  if (some_to_sign && !FEntries.empty()) {
    FView.SelectEntry(TControl::lb_XML, 0);
    lb_XMLClick();
  } else if (some_awaiting) {
    PostWizardAction(waStartSending);
  }
  // The panels follow the size of the whole list, not of FEntries: a list of two with one already
  // accepted still shows its list box, holding one entry.
  const bool several = count > 1;
  for (TControl c : {TControl::p_XMLTop, TControl::spl_XMLTop, TControl::p_SignedDataTop, TControl::spl_SignedData}) {
    FView.SetVisible(c, several);
  }
}

// Maps the list box place through FEntries: with FEntries {0, 2}, place 1 gives declaration
// position 2. A place past FEntries, or no selection, gives -1.
int32_t TDorvane_Form::SelectedItemIndex() const {
  if (FActivePage == TWizardPage::ts_Send) return -1;
  const int place = FView.SelectedEntry(EntryListOf(FActivePage));
  if (place < 0 || static_cast<size_t>(place) >= FEntries.size()) return -1;
  return FEntries[static_cast<size_t>(place)];
}

std::string TDorvane_Form::ItemXML(int32_t Index) const {
  if (FXMLDataList == nullptr) return {};
  // With nothing selected in a list of one declaration, declaration 0 is used anyway.
  if (Index < 0 && FXMLDataList->Count() == 1) Index = 0;
  if (Index < 0 || Index >= FXMLDataList->Count()) return {};
  return FXMLDataList->GetItems(Index)->FXML;
}

int TDorvane_Form::SelectedEntry(TControl list) const { return FView.SelectedEntry(list); }

void TDorvane_Form::FocusControl(TControl control) {
  if (FView.CanFocus(control)) FView.SetFocus(control);
}

bool TDorvane_Form::InternetConnected() const { return platform::InternetConnected(); }

std::optional<TControl> TDorvane_Form::DefaultButtonOf(TWizardPage page) {
  switch (page) {
    case TWizardPage::ts_XML:
      return TControl::b_Sign;
    case TWizardPage::ts_SignedData:
      return TControl::b_Send;
    case TWizardPage::ts_Send:
      break;
  }
  return std::nullopt;
}

std::optional<TControl> TDorvane_Form::CancelButtonOf(TWizardPage page) {
  if (page == TWizardPage::ts_SignedData) return TControl::BitBtn4;
  return std::nullopt;
}

void TDorvane_Form::FormShow() { PostWizardAction(waFocus); }

void TDorvane_Form::FormResize() { FSendRound.FitLastGridColumn(); }

void TDorvane_Form::FormDestroy() { FSendRound.Destroy(); }

bool TDorvane_Form::FormCloseQuery() { return FSendRound.CloseQuery(); }

void TDorvane_Form::FormClose() {
  FSendRound.BeginClosing();
  // Only on the sending page, without a user break, does the result become mrOk; elsewhere the
  // caller's result stays. The send threads are told to end before this and waited for after it.
  if (FActivePage == TWizardPage::ts_Send && !FSendRound.UserBreak()) FModalResult = TModalResult::mrOk;
  FSendRound.TerminateSendThreadsAndWait();
}

bool TDorvane_Form::Close() {
  SetModalResult(TModalResult::mrCancel);
  // FormClose may have turned mrCancel into mrOk, which still counts as closing. Only a vetoed
  // close query leaves mrNone.
  return FModalResult != TModalResult::mrNone;
}

void TDorvane_Form::SetModalResult(TModalResult result) {
  FModalResult = result;
  if (result == TModalResult::mrNone) return;
  // A veto from the send round puts the result back to mrNone, so the window stays open and
  // FormClose does not run.
  if (!FormCloseQuery()) {
    FModalResult = TModalResult::mrNone;
    return;
  }
  FormClose();
  FView.EndModal(FModalResult);
}

void TDorvane_Form::Click(TControl control) {
  switch (control) {
    case TControl::b_Sign:
      b_SignClick();
      break;
    case TControl::b_SaveXML:
      b_SaveXMLClick();
      break;
    case TControl::b_Send:
      b_SendClick();
      break;
    case TControl::BitBtn4:
      BitBtn4Click();
      break;
    case TControl::b_BreakResume:
      b_BreakResumeClick();
      break;
    case TControl::bClose:
      bCloseClick();
      break;
    default:
      break;
  }
}

void TDorvane_Form::KeyEscape() {
  // Only ts_SignedData has a cancel button, BitBtn4; on the other pages Esc does nothing.
  if (const auto cancel = CancelButtonOf(FActivePage)) Click(*cancel);
}

void TDorvane_Form::b_SignClick() {
  if (FXMLDataList == nullptr) return;
  // The picker comes up again on every run that needs a certificate.
  FXMLDataList->SetCertIndex(-1);
  // The certificate choice is reset even when there is nothing to sign.
  if (FEntries.empty()) return;
  // On success the signed page takes over the list panel's height and the selected place, so the
  // same declaration stays in view. The focus action is posted so that it runs after the page has
  // changed.
  if (FXMLDataList->SignAll()) {
    FView.SetHeight(TControl::p_SignedDataTop, FView.Height(TControl::p_XMLTop));
    FView.SelectEntry(TControl::lb_SignedData, FView.SelectedEntry(TControl::lb_XML));
    lb_SignedDataClick();
    ShowPage(TWizardPage::ts_SignedData);
    PostWizardAction(waFocus);
    return;
  }
  // A failure without a LastError shows nothing and leaves the page as it is.
  if (const IErrorPtr error = FXMLDataList->LastError()) {
    vesklib::ShowMessageBox(error->GetText(), "UWAGA!", platform::mb::kOk | platform::mb::kIconError);
  }
}

void TDorvane_Form::BitBtn4Click() {
  // The button never closes the window.
  FModalResult = TModalResult::mrNone;
  FView.SetHeight(TControl::p_XMLTop, FView.Height(TControl::p_SignedDataTop));
  FView.SelectEntry(TControl::lb_XML, FView.SelectedEntry(TControl::lb_SignedData));
  lb_XMLClick();
  ShowPage(TWizardPage::ts_XML);
}

// ---- The sending page ----

void TDorvane_Form::b_SendClick() {
  FSendRound.FillSendGrid();
  ShowPage(TWizardPage::ts_Send);
  FSendRound.StartSending();
}

void TDorvane_Form::b_BreakResumeClick() {
  // The button never closes the window.
  FModalResult = TModalResult::mrNone;
  FSendRound.BreakOrResume();
}

void TDorvane_Form::bCloseClick() {
  FSendRound.WaitBeforeClosing();
  // After WaitBeforeClosing, a finished or interrupted round closes through Close with mrCancel;
  // FormClose turns that into mrOk unless the user broke off. Any other state asks to close with
  // mrOk directly.
  if (FSendRound.IsSend() || FSendRound.UserBreak()) {
    Close();
  } else {
    SetModalResult(TModalResult::mrOk);
  }
}

void TDorvane_Form::Timer2Timer() { FSendRound.Timer2Timer(); }

void TDorvane_Form::Timer3Timer() { FSendRound.Timer3Timer(); }

void TDorvane_Form::WMWizardAction(uint32_t WParam) {
  switch (WParam) {
    case waSendNext:
      FSendRound.SendNext();
      break;
    case waFocus:
      if (FActivePage == TWizardPage::ts_XML) {
        FocusEntryListOrViewer(TControl::lb_XML, TControl::hv_XML);
      } else if (FActivePage == TWizardPage::ts_SignedData) {
        FocusEntryListOrViewer(TControl::lb_SignedData, TControl::hv_SignedData);
      }
      break;
    case waStartSending:
      // Shows the sending page first, then presses the send button as if clicked; b_SendClick
      // fills the grid and shows the page once more.
      ShowPage(TWizardPage::ts_Send);
      Click(TControl::b_Send);
      break;
    default:
      break;
  }
}

void TDorvane_Form::PostWizardAction(uint32_t WParam) {
  // The lambda holds only a weak pointer to FAlive, so once the destructor resets it, a queued
  // action is dropped instead of running on a destroyed form.
  FDispatcher.post([this, alive = std::weak_ptr<bool>(FAlive), WParam] {
    if (alive.lock()) WMWizardAction(WParam);
  });
}

void TDorvane_Form::ShowPage(TWizardPage page) {
  FActivePage = page;
  FView.SetActivePage(page);
  // Moving to ts_Send clears the default button, since DefaultButtonOf gives none for that page.
  FView.SetDefaultButton(DefaultButtonOf(page));
  // The zoom commands follow the page the window moves to.
  UpdateZoomMenu();
}

void TDorvane_Form::FocusEntryListOrViewer(TControl list, TControl viewer) {
  // The list box sits in a panel that is hidden for a single declaration; the focus then goes to
  // the HTML view, if that view can take it.
  if (FView.CanFocus(list)) {
    FView.SetFocus(list);
  } else {
    FocusControl(viewer);
  }
}

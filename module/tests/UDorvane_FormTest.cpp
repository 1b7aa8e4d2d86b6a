// The wizard's logic with a fake window: which declarations are listed, the page it opens on,
// the option bits, signing, the moves between the pages, keys, focus, closing and the resize step.
#include "module/UDorvane_Form.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "module/tests/SendRig.h"
#include "module/tests/FakeFormView.h"
#include "platform/MessageBox.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestSupport.h"

namespace {

namespace mb = platform::mb;
using wizardtest::FakeView;

// A declaration as the tests need it; each gets its own temporary id and text.
struct Decl {
  std::string title;
  std::string ref;
  int32_t status = 0;
  bool is_signed = false;
  bool sending = false;

  // Each setter returns the same object, so a case can chain them, as in D().Title("A").Sending().
  Decl& Title(std::string t) { title = std::move(t); return *this; }
  Decl& Ref(std::string r) { ref = std::move(r); return *this; }
  Decl& Status(int32_t s) { status = s; return *this; }
  Decl& Signed() { is_signed = true; return *this; }
  Decl& Sending() { sending = true; return *this; }
};

// Starts a chain of setters from an all-default declaration; {} in a case list gives the same
// default declaration without a chain.
Decl D() { return {}; }

class WizardFormTest : public ::testing::Test {
 protected:
  // Appends to the list rather than replacing it, so a test that calls Fill after Open gets a
  // second item behind the first. The numbering restarts at zero on each call, so that second item
  // also gets XML with n="0" and the temporary id ending in 1.
  void Fill(const std::vector<Decl>& decls) {
    for (size_t i = 0; i < decls.size(); ++i) {
      const Decl& d = decls[i];
      auto data = std::make_shared<TXMLData>();
      data->FTitle = d.title;
      data->FRefId = d.ref;
      // The position plus one is appended, so item 0 gets the id ending in 1; the "temporary id
      // stays on the list" case reuses exactly that text as its reference.
      data->FRefIdTemp = "?261215 120000" + std::to_string(i + 1);
      data->FStatus = d.status;
      data->FWhenSending = d.sending;
      data->FXML = "<Deklaracja n=\"" + std::to_string(i) + "\"/>";
      // Only signed declarations get signed data; the others keep it empty, which the signing
      // tests check afterwards.
      if (d.is_signed) data->FSignedData = "<Podpisany/>";
      list.Add(std::move(data));
    }
  }

  // The window as ShowWizardNew sets it up, with the actions it posted run.
  void Open(const std::vector<Decl>& decls, uint16_t swn_param = 7) {
    // The list must be filled before SetXMLDataList, because the form reads it from there, and the
    // actions it posts only run in processMessages.
    Fill(decls);
    form = NewForm();
    form->SetXMLDataList(&list);
    form->SetTest(true);
    // The default 7 is used by most tests; the close test passes its own flags so that the window
    // stays open after sending.
    form->SetSWNParam(swn_param);
    form->FormShow();
    dispatcher.processMessages();
  }

  // Every entry's declaration position, read through the entry's place on the active page.
  std::vector<int32_t> EntryPositions() {
    // Picks the list box that belongs to the page, because SelectedItemIndex reads the selection
    // of the list on the active page.
    const TControl lb = form->ActivePage() == TWizardPage::ts_SignedData ? TControl::lb_SignedData : TControl::lb_XML;
    // The selection is saved and put back after the loop, so reading the positions does not change
    // what a later check sees.
    const int kept = view.selected[lb];
    std::vector<int32_t> positions;
    for (size_t p = 0; p < view.entries.size(); ++p) {
      view.selected[lb] = static_cast<int>(p);
      // For example, with the first declaration unlisted and the second listed, entry 0 gives
      // position 1.
      positions.push_back(form->SelectedItemIndex());
    }
    view.selected[lb] = kept;
    return positions;
  }

  std::unique_ptr<TDorvane_Form> NewForm() {
    // The form gets the view, dispatcher and rig services by reference, so these fixture members
    // must outlive it.
    auto f = std::make_unique<TDorvane_Form>(view, dispatcher, rig.Services());
    // Attach links the form to the rig, which both sending and RunUntilStopped in the close test
    // depend on.
    rig.Attach(f.get());
    return f;
  }

  testsupport::TempDir stores;
  // Points the certificate stores variable at the fresh temporary directory for the length of the
  // test.
  testsupport::EnvVar stores_root{"TARVZEF_CERTSTORES", stores.path().string()};
  int picker_shown = 0;
  // The certificate picker is cancelled; it counts how often it was shown.
  const platform::ServiceRestorer<TCertificatePicker> picker{CertificatePickerService(), [this](TSignDataEDeklaracje&) {
                                                               ++picker_shown;
                                                               return false;
                                                             }};
  TXMLDataList list;
  FakeView view;
  // The window's thread, virtual time and a gateway that accepts every declaration at once.
  sendrig::Rig rig;
  sendrig::RigDispatcher& dispatcher = rig.dispatcher;
  platform::testing::ScopedScriptedUserInterface ui;
  // Declared last so that, by C++ member order, it is destroyed before the list, view, rig and ui
  // it refers to.
  std::unique_ptr<TDorvane_Form> form;
};

// One row of the listing test: the declarations, the expected entry texts, the declaration
// position behind each entry and the page the wizard should open on.
struct FillCase {
  const char* name;
  std::vector<Decl> decls;
  std::vector<std::string> texts;
  std::vector<int32_t> positions;
  TWizardPage page;
};

TEST_F(WizardFormTest, ListsTheDeclarationsToSignAndOpensOnTheirPage) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Only some declarations are listed. Those with a status set here, or a reference number, or
  // signed data with a reference number, are left off, while declarations being sent stay listed
  // whatever their status. When none of them is left and any is awaiting an answer, the wizard
  // opens on the send page.
  const std::vector<FillCase> cases = {
      {"one to sign, no title", {{}}, {"XML 1"}, {0}, TWizardPage::ts_XML},
      {"awaiting answer, then one to sign", {D().Status(102), {}}, {"XML 2"}, {1}, TWizardPage::ts_XML},
      {"only awaiting: answer expected, host reference number",
       {D().Status(350), D().Ref("NR-7")},
       {},
       {},
       TWizardPage::ts_Send},
      {"only final states", {D().Status(200), D().Status(400), D().Status(199), D().Status(299)}, {}, {}, TWizardPage::ts_XML},
      {"signed earlier, never sent", {D().Signed()}, {"XML 1"}, {0}, TWizardPage::ts_XML},
      {"signed, with a reference number", {D().Ref("NR-1").Signed()}, {}, {}, TWizardPage::ts_Send},
      {"being sent", {D().Sending(), D().Status(101)}, {"XML 1", "XML 2"}, {0, 1}, TWizardPage::ts_XML},
      {"temporary id stays on the list", {D().Ref("?261215 1200001")}, {"XML 1"}, {0}, TWizardPage::ts_XML},
      {"accepted before, awaiting after", {D().Status(200), D().Title("B"), D().Ref("NR-2")}, {"B"}, {1}, TWizardPage::ts_XML},
      {"titles decoded from UTF-8",
       {D().Title("Zeznanie PIT-37 \xE2\x80\x93 \xC5\x82\xC3\xB3" "d\xC5\xBA"), D().Title("z\xFF")},
       {"Zeznanie PIT-37 \xE2\x80\x93 \xC5\x82\xC3\xB3" "d\xC5\xBA", "z" + replacement},
       {0, 1},
       TWizardPage::ts_XML},
      {"empty list", {}, {}, {}, TWizardPage::ts_XML},
  };
  // The list and view are reset for each case, so no entry or page carries over; each Open still
  // builds a new form.
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    list.Clear();
    view = FakeView();
    Open(c.decls);
    EXPECT_EQ(view.entries, c.texts);
    EXPECT_EQ(EntryPositions(), c.positions);
    // The first entry is selected whenever there is one; an empty list box has no selection, shown
    // as -1.
    EXPECT_EQ(view.selected[TControl::lb_XML], c.texts.empty() ? -1 : 0);
    EXPECT_EQ(form->ActivePage(), c.page);
    EXPECT_EQ(view.page, c.page);
    // The panels depend on how many declarations there are, not on how many are listed; the
    // four-final-states case shows them with no entries.
    const bool several = c.decls.size() > 1;
    for (TControl panel : {TControl::p_XMLTop, TControl::spl_XMLTop, TControl::p_SignedDataTop,
                           TControl::spl_SignedData}) {
      EXPECT_EQ(view.visible[panel], several);
    }
    // Opening the wizard never ends it, whatever page it opens on.
    EXPECT_TRUE(view.ended.empty());
  }
}

TEST_F(WizardFormTest, ResumeContinueFollowsBitOneOfSWNParam) {
  const struct {
    uint16_t param;
    bool visible;
  } cases[] = {{0, true}, {1, false}, {2, true}, {4, true}, {5, false}, {7, false}, {0xFFFE, true}};
  Open({{}}, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    // The box is ticked before each step so that both the hiding and the keeping of the tick can
    // be seen.
    view.checked[TControl::cb_ResumeContinue] = true;
    form->SetSWNParam(c.param);
    EXPECT_EQ(form->SWNParam(), c.param);
    EXPECT_EQ(view.visible[TControl::cb_ResumeContinue], c.visible);
    // Hiding also unticks; showing leaves the tick alone.
    EXPECT_EQ(view.checked[TControl::cb_ResumeContinue], c.visible);
  }
}

TEST_F(WizardFormTest, EngineModeDecidesHowManySendThreadsRun) {
  const struct {
    uint8_t mode;
    int32_t threads;
  } cases[] = {{1, 15}, {3, 15}, {0, 1}, {2, 1}, {4, 1}, {255, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Built without rig services and never shown, so the checks read only the form's own state.
    TDorvane_Form f(view, dispatcher);
    f.SetEngineMode(c.mode);
    EXPECT_EQ(f.MaxSendThreads(), c.threads);
    EXPECT_TRUE(f.UseSynapse());
    EXPECT_EQ(f.ActivePage(), TWizardPage::ts_XML);
  }
  // Until it is told, the window sends in the mode of a module just loaded.
  EXPECT_EQ(TDorvane_Form(view, dispatcher).MaxSendThreads(), MaxSendThreadCount);
}

TEST_F(WizardFormTest, EveryRunThatNeedsACertificateShowsThePicker) {
  // One unsigned, titled declaration, so the run needs a certificate.
  Open({D().Title("A")});
  // A certificate kept from an earlier run is dropped, so the picker comes up again.
  list.SetCertIndex(4);
  form->b_SignClick();
  EXPECT_EQ(picker_shown, 1);
  // The stored index is cleared even though the picker was then cancelled.
  EXPECT_EQ(list.CertIndex(), -1);
  // Cancelling the picker leaves no error, so no box.
  EXPECT_TRUE(ui->Boxes().empty());
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  EXPECT_TRUE(list.GetItems(0)->FSignedData.empty());
  EXPECT_EQ(list.GetItems(0)->State(), TXMLDataState::ds_ToSign);
  // The second run shows the picker again, so a cancelled choice is not remembered either.
  form->b_SignClick();
  EXPECT_EQ(picker_shown, 2);
}

TEST_F(WizardFormTest, AFailedRunShowsItsOwnErrorNeverAnEarlierOne) {
  Open({D().Title("A")});
  // An authorization-data declaration without the end tag that its block goes before.
  list.GetItems(0)->FSignatureType = TSignatureType::stPIT_EDEK;
  form->b_SignClick();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  ASSERT_NE(list.LastError(), nullptr);
  // The box text is the list's last error text, so the message comes from the failed run and is
  // not written by the form.
  EXPECT_EQ(ui->Boxes()[0].text, list.LastError()->GetText());
  EXPECT_EQ(ui->Boxes()[0].caption, "UWAGA!");
  EXPECT_EQ(ui->Boxes()[0].flags, mb::kOk | mb::kIconError);
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  EXPECT_TRUE(list.GetItems(0)->FSignedData.empty());

  // The next run fails without an error of its own (the picker is cancelled): no box, and the
  // earlier error is not shown again.
  list.GetItems(0)->FSignatureType = TSignatureType::stCert_EDEK;
  form->b_SignClick();
  EXPECT_EQ(picker_shown, 1);
  // Still one box, the first: the second run failed with no error of its own, and the earlier
  // error was not shown again.
  EXPECT_EQ(ui->Boxes().size(), 1u);
}

TEST_F(WizardFormTest, PodpiszWithoutEntriesDoesNothing) {
  // Both declarations have statuses that keep them off the list, so there is nothing to sign.
  Open({D().Status(200), D().Status(401)});
  list.SetCertIndex(2);
  form->b_SignClick();
  // The index is cleared before the form finds there is nothing to sign, while no picker or box
  // comes up.
  EXPECT_EQ(list.CertIndex(), -1);
  EXPECT_EQ(picker_shown, 0);
  EXPECT_TRUE(ui->Boxes().empty());
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  // With no entries there is nothing to focus, even after the posted actions ran.
  EXPECT_FALSE(view.focused.has_value());
}

// Declarations being sent are listed but need no signing, so their run succeeds.
TEST_F(WizardFormTest, SignedRunMovesToTheSignedPageAndCofnijBack) {
  // Only these controls can take focus in the fake view, so the focus checks show which one the
  // form asked for.
  view.focusable = {TControl::lb_XML, TControl::lb_SignedData, TControl::hv_SignedData};
  // The middle declaration is unlisted, so entry 1 stands for declaration 2.
  Open({D().Title("A").Sending(), D().Status(200), D().Title("C").Sending()});
  ASSERT_EQ(view.entries, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(view.focused, TControl::lb_XML);
  EXPECT_EQ(view.default_button, TControl::b_Sign);
  view.selected[TControl::lb_XML] = 1;
  // The panel height set on page 1 is expected to be copied to page 2.
  view.heights[TControl::p_XMLTop] = 140;

  form->Click(TControl::b_Sign);
  EXPECT_TRUE(ui->Boxes().empty());
  EXPECT_EQ(picker_shown, 0);
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_SignedData);
  EXPECT_EQ(view.default_button, TControl::b_Send);
  EXPECT_EQ(view.heights[TControl::p_SignedDataTop], 140);
  EXPECT_EQ(view.selected[TControl::lb_SignedData], 1);
  // Entry 1 on the signed page maps back to declaration 2, the same mapping as on page 1.
  EXPECT_EQ(form->SelectedItemIndex(), 2);
  // The focus move to the signed list is posted, so it only happens when the loop runs.
  dispatcher.processMessages();
  EXPECT_EQ(view.focused, TControl::lb_SignedData);

  // Esc on page 2 is "Cofnij".
  view.selected[TControl::lb_SignedData] = 0;
  view.heights[TControl::p_SignedDataTop] = 60;
  // Going back copies the height of 60 and the selection 0 to page 1, the reverse of the move
  // above.
  form->KeyEscape();
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  EXPECT_EQ(view.default_button, TControl::b_Sign);
  EXPECT_EQ(view.heights[TControl::p_XMLTop], 60);
  EXPECT_EQ(view.selected[TControl::lb_XML], 0);
  EXPECT_EQ(form->SelectedItemIndex(), 0);
  EXPECT_TRUE(view.ended.empty());
}

TEST_F(WizardFormTest, EscOnlyActsOnTheSignedPage) {
  Open({D().Title("A").Sending()});
  form->KeyEscape();
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  // The start-sending action jumps straight to the send page without signing.
  form->WMWizardAction(waStartSending);
  ASSERT_EQ(form->ActivePage(), TWizardPage::ts_Send);
  form->KeyEscape();
  // Esc on the send page neither goes back nor ends the wizard.
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_Send);
  EXPECT_TRUE(view.ended.empty());
}

TEST_F(WizardFormTest, DefaultAndCancelButtonsPerPage) {
  // These lookups are static and need no form; the send page has neither a default nor a cancel
  // button.
  EXPECT_EQ(TDorvane_Form::DefaultButtonOf(TWizardPage::ts_XML), TControl::b_Sign);
  EXPECT_EQ(TDorvane_Form::DefaultButtonOf(TWizardPage::ts_SignedData), TControl::b_Send);
  EXPECT_EQ(TDorvane_Form::DefaultButtonOf(TWizardPage::ts_Send), std::nullopt);
  EXPECT_EQ(TDorvane_Form::CancelButtonOf(TWizardPage::ts_XML), std::nullopt);
  EXPECT_EQ(TDorvane_Form::CancelButtonOf(TWizardPage::ts_SignedData), TControl::BitBtn4);
  EXPECT_EQ(TDorvane_Form::CancelButtonOf(TWizardPage::ts_Send), std::nullopt);
  // A declaration with a reference number only, so the wizard opens on the send page and the view
  // keeps no default button.
  Open({D().Ref("NR-1")});
  EXPECT_EQ(view.page, TWizardPage::ts_Send);
  EXPECT_EQ(view.default_button, std::nullopt);
}

TEST_F(WizardFormTest, FocusGoesToTheEntryListElseToTheView) {
  // Each case sets which controls may take focus and the control the focus action should choose on
  // page 1.
  const struct {
    std::set<TControl> focusable;
    std::optional<TControl> focused;
  } cases[] = {
      {{TControl::lb_XML, TControl::hv_XML}, TControl::lb_XML},
      {{TControl::hv_XML}, TControl::hv_XML},
      {{}, std::nullopt},
      {{TControl::lb_SignedData, TControl::hv_SignedData}, std::nullopt},
  };
  // The view is not reset between cases; only the focusable set and the focus change.
  Open({{}});
  for (const auto& c : cases) {
    view.focusable = c.focusable;
    // Cleared first, so a missing focus shows that this action set none.
    view.focused.reset();
    form->WMWizardAction(waFocus);
    EXPECT_EQ(view.focused, c.focused);
  }
  form->WMWizardAction(waStartSending);
  view.focusable = {TControl::lb_XML, TControl::hv_XML, TControl::sg_Send};
  view.focused.reset();
  form->WMWizardAction(waFocus);
  // On the send page no control is focused, even with the grid and page 1 controls focusable.
  EXPECT_EQ(view.focused, std::nullopt);
}

TEST_F(WizardFormTest, OtherActionsDoNothing) {
  Open({{}});
  // None of these numbers is a known action; with waSendNext on page 1 they leave page, result and
  // focus as they were.
  for (uint32_t w : {0u, 2u, 5u, 0x401u}) form->WMWizardAction(w);
  form->WMWizardAction(waSendNext);
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  EXPECT_TRUE(view.ended.empty());
  EXPECT_FALSE(view.focused.has_value());
}

TEST_F(WizardFormTest, AnActionPostedBeforeTheWindowShowsRunsOnlyInItsLoop) {
  // A reference number makes the form post a move to the send page when the list is set.
  Fill({D().Ref("NR-1")});
  form = NewForm();
  form->SetXMLDataList(&list);
  // The move is queued, not run at once, so the page is still the first one.
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_XML);
  EXPECT_EQ(dispatcher.pending(), 1u);
  dispatcher.processMessages();
  EXPECT_EQ(form->ActivePage(), TWizardPage::ts_Send);
}

// The queued move must find the form gone and leave the view untouched.
TEST_F(WizardFormTest, AnActionArrivingAfterTheFormIsGoneDoesNothing) {
  Fill({D().Ref("NR-1")});
  form = NewForm();
  form->SetXMLDataList(&list);
  form.reset();
  dispatcher.processMessages();
  EXPECT_EQ(view.page, TWizardPage::ts_XML);
}

TEST_F(WizardFormTest, ClosingGivesOkOnlyFromTheSendingPage) {
  struct Case {
    const char* name;
    std::vector<Decl> decls;
    bool sign_first;
    TControl how;  // bClose, or sg_Send standing for the close box
    TModalResult result;
  };
  const std::vector<Case> cases = {
      {"close box on page 1", {{}}, false, TControl::sg_Send, TModalResult::mrCancel},
      {"close box on page 2", {D().Sending()}, true, TControl::sg_Send, TModalResult::mrCancel},
      {"close box on page 3", {D().Ref("NR-1")}, false, TControl::sg_Send, TModalResult::mrOk},
      {"Zamknij on page 3", {D().Ref("NR-1")}, false, TControl::bClose, TModalResult::mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.Clear();
    view = FakeView();
    // Without bit 4, so that the window does not close by itself once its send round stops.
    Open(c.decls, swnHideResumeContinue | swnKeepBreakControls);
    if (c.sign_first) form->b_SignClick();
    // Runs the send round until it stops; on pages 1 and 2 no send is expected to run.
    ASSERT_TRUE(rig.RunUntilStopped());
    if (c.how == TControl::bClose) {
      form->Click(TControl::bClose);
      // Clicking the close button also disables it.
      EXPECT_FALSE(view.enabled[TControl::bClose]);
    } else {
      // The close box is reached through Close, which reports that the window may close.
      EXPECT_TRUE(form->Close());
    }
    // Exactly one result ends the window, OK only from the send page, otherwise Cancel.
    EXPECT_EQ(view.ended, std::vector<TModalResult>{c.result});
    EXPECT_EQ(form->ModalResult(), c.result);
  }
}

TEST_F(WizardFormTest, ModalResultNoneKeepsTheWindowOpen) {
  Open({{}});
  // mrNone leaves the window open; only a real result ends it.
  form->SetModalResult(TModalResult::mrNone);
  EXPECT_TRUE(view.ended.empty());
  form->SetModalResult(TModalResult::mrOk);
  EXPECT_EQ(view.ended, std::vector<TModalResult>{TModalResult::mrOk});
}

TEST_F(WizardFormTest, LastGridColumnTakesTheRemainingWidth) {
  const struct {
    int client;
    int line;
    int last;
  } cases[] = {
      {780, 1, 361},  // wider: 353 + 780 - (767 + 5)
      {480, 1, 61},   // narrower
      {767, 0, 353},  // exact
      {300, 1, 0},    // the others overflow: the column stays at nothing
  };
  Open({{}});
  for (const auto& c : cases) {
    // The five widths add up to 767, and the view is reset to them before each case, so cases do
    // not build on each other.
    view.grid_widths = {104, 67, 199, 44, 353};
    view.grid_client_width = c.client;
    view.grid_line_width = c.line;
    // The last column gets its width plus the client width minus the sum of all widths and one
    // line width per column; with 480 that is 353 + 480 - 772 = 61, and a negative result stays at
    // 0.
    form->FormResize();
    EXPECT_EQ(view.grid_widths.back(), c.last) << c.client;
    EXPECT_EQ((std::vector<int>(view.grid_widths.begin(), view.grid_widths.end() - 1)),
              (std::vector<int>{104, 67, 199, 44}));
    if (c.last > 0) {
      // After the first step the widths plus lines fill the client width exactly, so a second step
      // adds zero.
      form->FormResize();
      EXPECT_EQ(view.grid_widths.back(), c.last) << "a second resize step changes nothing";
    }
  }
}

TEST_F(WizardFormTest, ItemXMLReadsTheDeclarationAtAPosition) {
  Open({{}});
  // With one declaration, -1 reads the same XML as position 0, and a position past the end reads
  // as empty.
  EXPECT_EQ(form->ItemXML(-1), "<Deklaracja n=\"0\"/>");
  EXPECT_EQ(form->ItemXML(0), "<Deklaracja n=\"0\"/>");
  EXPECT_EQ(form->ItemXML(1), "");
  Fill({{}});
  // With two declarations -1 reads empty; position 1 is the item added second, whose XML also says
  // n="0" because Fill restarted its numbering.
  EXPECT_EQ(form->ItemXML(-1), "");
  EXPECT_EQ(form->ItemXML(1), "<Deklaracja n=\"0\"/>");
  EXPECT_EQ(form->ItemXML(2), "");
}

TEST_F(WizardFormTest, NoSelectionAndTheSendingPageGiveNoSelectedItem) {
  // The first declaration is unlisted, so entry 1 stands for declaration 2.
  Open({D().Status(102), {}, {}});
  view.selected[TControl::lb_XML] = -1;
  EXPECT_EQ(form->SelectedItemIndex(), -1);
  view.selected[TControl::lb_XML] = 1;
  EXPECT_EQ(form->SelectedItemIndex(), 2);
  form->WMWizardAction(waStartSending);
  // On the send page there is no entry list to read, so even a kept selection gives -1.
  EXPECT_EQ(form->SelectedItemIndex(), -1);
}

}  // namespace

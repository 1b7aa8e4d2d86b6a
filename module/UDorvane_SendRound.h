#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "module/Dorvane.h"
#include "module/UDorvane_FormControls.h"
#include "module/UDorvane_SendThread.h"
#include "module/UXMLData.h"

namespace platform {
class Dispatcher;
}

// The option bits of SWNParam.
inline constexpr uint16_t swnHideResumeContinue = 1;  // "do skutku" hidden and unticked
inline constexpr uint16_t swnKeepBreakControls = 2;   // the send page's break controls stay as they are
inline constexpr uint16_t swnCloseWhenStopped = 4;    // the window closes when a send round stops

inline constexpr int32_t MaxSendThreadCount = 15;
// Automatic send rounds after one started by the user, the first round counted.
inline constexpr int32_t MaxSendLoop = 2;

// What sending draws on the window's send page: the grid sg_Send, the buttons b_BreakResume and
// bClose, and the check box cb_ResumeContinue.
class IDorvane_SendView {
 public:
  virtual ~IDorvane_SendView() = default;

  virtual void SetVisible(TControl control, bool visible) = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual void SetChecked(TControl check_box, bool checked) = 0;
  // Whether a check box is ticked.
  virtual bool Checked(TControl check_box) const = 0;

  // The grid sg_Send: its column widths, the width inside its frame, and what each grid line adds
  // to a column's width.
  virtual std::vector<int> GridColumnWidths() const = 0;
  virtual int GridClientWidth() const = 0;
  virtual int GridLineWidth() const = 0;
  virtual void SetGridColumnWidth(int column, int width) = 0;
  // Its rows, the header row 0 included, and the text of a cell (UTF-8).
  virtual void SetGridRowCount(int rows) = 0;
  virtual void SetGridCell(int column, int row, const std::string& text) = 0;
  // The hourglass over the grid, or the grid's own cursor.
  virtual void SetGridBusyCursor(bool busy) = 0;
  // The caption of b_BreakResume and its look: the standard OK look, or the standard cancel look.
  // Neither look makes it the button that Enter or Esc presses.
  virtual void SetBreakResumeButton(const std::string& caption, bool ok_look) = 0;
};

// How a cell of the send grid is drawn: bold in a colour (RGB) or in the grid's font.
struct TSendGridCellStyle {
  bool bold = false;
  uint32_t color = 0;  // 0xRRGGBB, with bold only
};
// Column 3 holds the status: "200" is bold green, 400 and above bold red.
TSendGridCellStyle SendGridCellStyle(int column, int row, const std::string& text);

// What the send round needs of its window.
class IDorvane_SendRoundWindow {
 public:
  virtual ~IDorvane_SendRoundWindow() = default;

  // The declarations to send; none before the window is given them.
  virtual TXMLDataList* XMLDataList() const = 0;
  // Posts WM_WIZARD_ACTION with waSendNext to the window, which hands it back as SendNext.
  virtual void PostSendNext() = 0;
  // Closes the window the ordinary way, its close checks first; true when it closes.
  virtual bool Close() = 0;
  // Whether the system reports an internet connection; the texts of connection errors follow it.
  virtual bool InternetConnected() const = 0;
};

// The send page of the wizard: send rounds and their threads, the grid, the errors of ended
// threads, break and continue, and the waits for threads when the window closes. It lives on the
// window's thread; its threads reach it only through ISendThreadOwner.
class TDorvane_SendRound final : private ISendThreadOwner {
 public:
  TDorvane_SendRound(IDorvane_SendView& view, IDorvane_SendRoundWindow& window, platform::Dispatcher& dispatcher,
                     TSendServices services);
  // Stops the threads still running and waits for them.
  ~TDorvane_SendRound() override;
  TDorvane_SendRound(const TDorvane_SendRound&) = delete;
  TDorvane_SendRound& operator=(const TDorvane_SendRound&) = delete;

  // The window's settings that sending follows; set before sending starts.
  bool Test() const { return FTest; }
  void SetTest(bool test) { FTest = test; }
  uint16_t SWNParam() const { return FSWNParam; }
  // Hides and unticks "do skutku" with bit 1, shows it without.
  void SetSWNParam(uint16_t param);
  TChangeStatusEvent OnChangeStatusProc() const override { return FOnChangeStatusProc; }
  void SetOnChangeStatusProc(TChangeStatusEvent proc) { FOnChangeStatusProc = proc; }
  // One thread at a time, or MaxSendThreadCount.
  void SetUseSynapse(bool use) { FUseSynapse = use; }
  // How many send threads may run at once.
  int32_t MaxSendThreads() const { return FUseSynapse ? 1 : MaxSendThreadCount; }

  bool IsSend() const { return FIsSend; }
  bool UserBreak() const { return FUserBreak; }

  // The send round: starts it or carries it on, starts the next threads, stops it.
  void StartSending();
  void SendNext();
  void StopSending();
  // True when no declaration waits to be sent or is still being processed.
  bool AllFinal() const;
  void UpdateSendButtons();
  // "Przerwij" while a send round runs, "Kontynuuj" otherwise.
  void BreakOrResume();

  void AddLastError(const IErrorPtr& error);
  void ShowLastErrors();
  std::string ConnectionErrorText(const IErrorPtr& error) const;

  void FillSendGrid();
  void UpdateGridRow(int32_t I);
  // The last column of the grid takes up the width that the others leave.
  void FitLastGridColumn();

  void Timer2Timer();
  void Timer3Timer();
  bool Timer3Enabled() const { return FTimer3->Enabled(); }
  // The send threads in FSendThreadList, and those of them whose run has not ended yet.
  size_t SendThreadCount() const { return FSendThreadList.size(); }
  size_t ActiveSendThreadCount() const;

  // Closing. "Zamknij" first waits a while for the threads, with the busy cursor.
  void WaitBeforeClosing();
  // The close checks: while a send round runs, asks whether to break it off, and on Yes stops it
  // and closes the window once no thread is left. False: the close is refused.
  bool CloseQuery();
  // The window closes: nothing is started or shown any more.
  void BeginClosing();
  // Stops the threads and waits for them, processing the window's messages.
  void TerminateSendThreadsAndWait();
  // The window goes: no thread starts any more, the threads still running are stopped and waited
  // for, and their end notices change nothing.
  void Destroy();

 private:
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

  // What the threads reach.
  void UpdateGridRowOf(const TXMLData* data, int32_t index_hint) override;
  int32_t DeclarationCount() const override;
  bool AddReceiptAwaited(const TXMLDataPtr& data) override { return FReceiptAwaited.Add(data); }
  void AddToListOfSentData(const TXMLDataPtr& data) override;
  void SendThreadTerminated(uint64_t id) override;

  TXMLDataList* List() const { return FWindow.XMLDataList(); }
  // Waits, processing the window's messages, while send threads run and until is not reached.
  void WaitForSendThreads(std::optional<std::chrono::milliseconds> limit, std::chrono::milliseconds step);
  bool SendingAllowed() const { return FIsSend && !FSendThreadsTerminate && !FClosing && !FDestroying; }
  bool HasRunningThread(const TXMLData* data) const;
  bool NeedsSendThread(const TXMLData& data) const;
  bool TakesPartInRounds(const TXMLData& data) const { return FRoundDeclarations.Contains(&data); }
  // True when every declaration of the list went through the send round or failed in it.
  bool AllWentThroughRound() const;
  // True when no declaration is left that the current send round would still start.
  bool NothingLeftForRound() const;
  void StartSendThread(const TXMLDataPtr& data, int32_t index);
  void RestartSendScan();

  IDorvane_SendView& FView;
  IDorvane_SendRoundWindow& FWindow;
  platform::Dispatcher& FDispatcher;
  TSendServices FServices;

  bool FTest = false;
  uint16_t FSWNParam = 0;
  TChangeStatusEvent FOnChangeStatusProc = nullptr;
  bool FUseSynapse = false;

  bool FIsSend = false;
  bool FUserBreak = false;
  bool FSendThreadsTerminate = false;
  int32_t FSendLoop = 0;
  TDeclarationSet FListOfSentData;
  std::vector<IErrorPtr> FLastErrors;
  std::set<std::pair<int32_t, std::string>> FLastErrorKeys;
  bool FShowingErrors = false;
  bool FClosing = false;
  bool FDestroying = false;

  std::unique_ptr<platform::Timer> FTimer2;
  std::unique_ptr<platform::Timer> FTimer3;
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
};

// The wizard's previews and the commands on them: the XML page and the rendered form of page 1,
// the signed-data page of page 2, zoom, copy, find, print and saving the declarations' XML.
#include "module/UDorvane_PreviewPages.h"

#include <algorithm>
#include <stdexcept>

#include "EDeklaracje/UCertListPresenter.h"
#include "lib/UVeskLIBUtils.h"
#include "module/UDorvaneText.h"
#include "module/UDorvane_Previews.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/Utf.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

namespace mb = platform::mb;

// The rendered form is cut after this many characters, so that the view is never handed more.
constexpr size_t kMaxFormCharacters = 1000000;
constexpr char kTooMuchData[] = "... Zbyt dużo danych do wyświetlenia!";
constexpr char kWaitingText[] = "Proszę czekać, trwa tworzenie formularza.";
constexpr char kFolderCaption[] = "Wybierz folder dla plików XML";
constexpr char kContinueQuestion[] = "Czy kontynuować zapis kolejnych plików?";
constexpr char kErrorCaption[] = "UWAGA!";

// Pages of declarations this large are put together on a worker.
constexpr size_t kPageOnWorkerBytes = 64 * 1024;

// The declaration's text in a file: its lines (CR LF, CR and LF each end one) each followed by
// CR LF, the bytes kept as they are. The file is replaced as a user's file (platform::ReplaceFile),
// so a failed write leaves an old file whole. Raises std::runtime_error with a message for the user.
void WriteLinesToFile(const std::string& path, std::string_view text) {
  std::string content;
  content.reserve(text.size() + text.size() / 32);
  for (const std::string& line : TextToLines(text)) {
    content += line;
    content += "\r\n";
  }
  platform::FileError error;
  if (!platform::ReplaceFile(path, content, 0666, platform::ReplaceRule::kUserFile, error)) {
    throw std::runtime_error("Nie można zapisać pliku \"" + path + "\". " + platform::ErrnoText(error.code));
  }
}

// A copy of the declarations, for a page put together on a worker: each one's title, and what
// fill copies of it.
template <class Fill>
std::shared_ptr<TXMLDataList> TitlesCopy(const TXMLDataList& list, Fill fill) {
  auto copy = std::make_shared<TXMLDataList>();
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TXMLData& from = *list.GetItems(i);
    auto item = std::make_shared<TXMLData>();
    item->FTitle = from.FTitle;
    fill(i, from, *item);
    copy->Add(std::move(item));
  }
  return copy;
}

}  // namespace

TDorvane_PreviewPages::TDorvane_PreviewPages(IDorvane_PreviewView& view, IDorvane_PreviewWindow& window,
                                             platform::Dispatcher& dispatcher, std::weak_ptr<bool> alive)
    : FView(view), FWindow(window), FDispatcher(dispatcher), FAlive(std::move(alive)) {}

TDorvane_PreviewPages::~TDorvane_PreviewPages() = default;

std::optional<TControl> TDorvane_PreviewPages::ActiveViewer() const {
  switch (FWindow.ActivePage()) {
    case TWizardPage::ts_XML:
      return TControl::hv_XML;
    case TWizardPage::ts_SignedData:
      return TControl::hv_SignedData;
    case TWizardPage::ts_Send:
      break;
  }
  return std::nullopt;
}

void TDorvane_PreviewPages::ShowXmlEntry() {
  if (FWindow.SelectedEntry(TControl::lb_XML) < 0) return;
  TWaitCursor busy;
  if (!FXMLToHTML) {
    FXMLToHTML = std::make_unique<TXMLToHTML>(FDispatcher);
    const std::weak_ptr<bool> alive = FAlive;
    FXMLToHTML->SetOnEndTransform(
        [this, alive](const void* sender, const std::string& html, const std::string& errors, int count) {
          if (alive.lock()) TransformEnded(sender, html, errors, count);
        });
    FXMLToHTML->SetValidateInData(true);
    FXMLToHTML->SetRemoveBlancNode(true);
  }
  const int32_t index = FWindow.SelectedItemIndex();
  const std::string text = FWindow.ItemXML(index);
  const bool form_tab = FView.TabIndex() == tabFormularz;
  if (text != FLastXML) {
    RenderForm(text);
    if (form_tab) {
      // The result, or the reason there is none, replaces the waiting text when it comes.
      ShowInXmlView(kWaitingText);
      return;
    }
  } else if (form_tab) {
    // The same text: its rendering, done or still running, stays as it is.
    return;
  }
  ShowXmlPreviewPage(index);
}

void TDorvane_PreviewPages::ShowInXmlView(const std::string& html) { ShowPageNow(FXmlPage, html); }

void TDorvane_PreviewPages::ShowXmlPreviewPage(int32_t Index) {
  size_t bytes = 0;
  const TXMLDataList* list = FWindow.XMLDataList();
  const int32_t count = list != nullptr ? list->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (Index == -1 || Index == i) bytes += list->GetItems(i)->FXML.size();
  }
  if (bytes < kPageOnWorkerBytes) {
    ShowPageNow(FXmlPage, BuildXmlPreviewPage(list, Index));
    return;
  }
  // The titles of all declarations and the texts of the ones the page shows.
  auto copy = TitlesCopy(*list, [Index](int32_t i, const TXMLData& from, TXMLData& to) {
    if (Index == -1 || Index == i) to.FXML = from.FXML;
  });
  BuildPageOnWorker(FXmlPage, [copy, Index] { return BuildXmlPreviewPage(copy.get(), Index); });
}

void TDorvane_PreviewPages::ShowPageNow(TPageWorker& Worker, const std::string& Page) {
  ++Worker.Stamp;
  FView.LoadFromString(Worker.Viewer, Page);
}

void TDorvane_PreviewPages::BuildPageOnWorker(TPageWorker& Worker, std::function<std::string()> Build) {
  auto job = std::make_unique<TPageJob>(TPageJob{++Worker.Stamp, std::move(Build)});
  if (Worker.Building) {
    Worker.Pending = std::move(job);
    return;
  }
  StartPage(Worker, std::move(job));
}

void TDorvane_PreviewPages::StartPage(TPageWorker& Worker, std::unique_ptr<TPageJob> Job) {
  Worker.Building = true;
  Worker.Thread = std::jthread([this, &Worker, alive = FAlive, job = std::move(Job)] {
    std::string page;
    try {
      page = job->Build();
    } catch (const std::exception&) {
      // Out of memory: the view stays empty.
    }
    FDispatcher.post([this, &Worker, alive, stamp = job->Stamp, page = std::move(page)]() mutable {
      if (alive.lock()) PageBuilt(Worker, stamp, std::move(page));
    });
  });
}

void TDorvane_PreviewPages::PageBuilt(TPageWorker& Worker, uint64_t Stamp, std::string Page) {
  Worker.Thread.join();
  Worker.Building = false;
  if (Stamp == Worker.Stamp) FView.LoadFromString(Worker.Viewer, std::move(Page));
  if (Worker.Pending) {
    std::unique_ptr<TPageJob> next = std::move(Worker.Pending);
    if (next->Stamp == Worker.Stamp) StartPage(Worker, std::move(next));
  }
}

void TDorvane_PreviewPages::RenderForm(const std::string& Text) {
  FLastXML = Text;
  FLastHTML.clear();
  if (!FInspecting) {
    StartInspection(Text);
  } else if (Text == FInspectedText && !FInspectThread.get_stop_token().stop_requested()) {
    FPendingText.reset();
  } else {
    FPendingText = Text;
    // The running inspection is of a text no longer wanted: it ends soon, its download within a
    // second, and the chosen text follows.
    FInspectThread.request_stop();
  }
}

void TDorvane_PreviewPages::StartInspection(std::string Text) {
  FXMLToHTML->Cancel();
  FInspecting = true;
  // The text stays as it is until the worker has reported, so the worker reads it in place.
  FInspectedText = std::move(Text);
  // Closing the window stops the worker (the thread's destructor asks it to), so that its download
  // ends within a second instead of keeping the window.
  FInspectThread = std::jthread([this, alive = FAlive](std::stop_token stop) {
    std::string failure;
    try {
      FXMLToHTML->SetXML(FInspectedText, stop);
    } catch (const std::exception& e) {
      // The stylesheet cache cannot be written: the reason takes the form's place, and the window
      // goes on with its other pages.
      failure = XmlTextToHtml(platform::SanitizeUtf8(e.what())) + "<br>";
    }
    FDispatcher.post([this, alive, failure] {
      if (alive.lock()) InspectionEnded(failure);
    });
  });
}

void TDorvane_PreviewPages::InspectionEnded(const std::string& Failure) {
  FInspectThread.join();
  FInspecting = false;
  if (FPendingText) {
    std::string next = std::move(*FPendingText);
    FPendingText.reset();
    StartInspection(std::move(next));
    return;
  }
  if (!Failure.empty()) {
    FLastHTML = Failure;
    if (FView.TabIndex() == tabFormularz) ShowInXmlView(FLastHTML);
    return;
  }
  // An unusable input is reported at once, through TransformEnded.
  FXMLToHTML->RunTransform();
}

void TDorvane_PreviewPages::TransformEnded(const void*, const std::string& HTML, const std::string& ErrorText,
                                   int ErrorCount) {
  if (ErrorCount > 0) {
    FLastHTML = ErrorText;
  } else {
    // Only what is kept is made valid UTF-8.
    const size_t cut = platform::SanitizedUtf8PrefixBytes(HTML, kMaxFormCharacters);
    FLastHTML = platform::SanitizeUtf8(std::string_view(HTML).substr(0, cut));
    if (cut < HTML.size()) FLastHTML += kTooMuchData;
  }
  if (FView.TabIndex() == tabFormularz) ShowInXmlView(FLastHTML);
}

void TDorvane_PreviewPages::TabChanged() {
  TWaitCursor busy;
  if (FView.TabIndex() == tabFormularz) {
    ShowInXmlView(FLastHTML);
  } else {
    ShowXmlPreviewPage(FWindow.SelectedItemIndex());
  }
  UpdateZoomMenu();
}

void TDorvane_PreviewPages::ShowSignedEntry() {
  if (FWindow.SelectedEntry(TControl::lb_SignedData) < 0) return;
  TWaitCursor busy;
  const TXMLDataList* list = FWindow.XMLDataList();
  const int32_t index = FWindow.SelectedItemIndex();
  if (list == nullptr || index < 0 || index >= list->Count() ||
      list->GetItems(index)->FSignedData.size() < kPageOnWorkerBytes) {
    ShowPageNow(FSignedPage, BuildSignedPreviewPage(list, index));
    return;
  }
  // The titles of all declarations (a label counts them), the shown one's signed data, and the
  // certificate.
  auto copy = TitlesCopy(*list, [index](int32_t i, const TXMLData& from, TXMLData& to) {
    if (i != index) return;
    to.FSignedData = from.FSignedData;
    to.FSignatureType = from.FSignatureType;
  });
  copy->SetCertificate(list->CertIndex(), list->CertName(), list->Issuer());
  BuildPageOnWorker(FSignedPage, [copy, index] { return BuildSignedPreviewPage(copy.get(), index); });
}

void TDorvane_PreviewPages::UpdateZoomMenu() {
  FZoomEnabled = !(FWindow.ActivePage() == TWizardPage::ts_XML && FView.TabIndex() == tabFormularz);
  FView.SetMenuItemEnabled(TMenuItem::Powiksz1, FZoomEnabled);
  FView.SetMenuItemEnabled(TMenuItem::Pomniejsz1, FZoomEnabled);
}

bool TDorvane_PreviewPages::MenuItemEnabled(TMenuItem item) const {
  switch (item) {
    case TMenuItem::Powiksz1:
    case TMenuItem::Pomniejsz1:
      return FZoomEnabled;
    case TMenuItem::pm_SaveAllXMLs:
      return FSaveAllEnabled;
    default:
      return true;
  }
}

void TDorvane_PreviewPages::Click(TMenuItem item) {
  if (!MenuItemEnabled(item)) return;
  switch (item) {
    case TMenuItem::Powiksz1:
      ZoomInViewer();
      break;
    case TMenuItem::Pomniejsz1:
      ZoomOutViewer();
      break;
    case TMenuItem::Kopiuj1:
      CopyActiveViewerText();
      break;
    case TMenuItem::Szukaj1:
      ShowFindDialog();
      break;
    case TMenuItem::Drukuj1:
      PrintActiveViewer();
      break;
    case TMenuItem::pm_SaveSelectedXML:
      SaveSelectedXML();
      break;
    case TMenuItem::pm_SaveAllXMLs:
      SaveAllXMLs();
      break;
  }
}

bool TDorvane_PreviewPages::KeyDown(uint16_t Key, bool Ctrl) {
  if (!Ctrl) return false;
  switch (Key) {
    case 'F':
      Click(TMenuItem::Szukaj1);
      return true;
    case 'C':
      Click(TMenuItem::Kopiuj1);
      return true;
    case vkAdd:
      Click(TMenuItem::Powiksz1);
      return true;
    case vkSubtract:
      Click(TMenuItem::Pomniejsz1);
      return true;
    case 'P':
      Click(TMenuItem::Drukuj1);
      return true;
    default:
      return false;
  }
}

void TDorvane_PreviewPages::ZoomInViewer() { ZoomViewer(kZoomStep); }
void TDorvane_PreviewPages::ZoomOutViewer() { ZoomViewer(-kZoomStep); }

void TDorvane_PreviewPages::ZoomViewer(int step) {
  const std::optional<TControl> viewer = ActiveViewer();
  if (!viewer) return;
  FView.SetDefFontSize(*viewer, std::max(kMinFontSize, FView.DefFontSize(*viewer) + step));
  // The page is built anew at the new size.
  if (*viewer == TControl::hv_XML) {
    ShowXmlEntry();
  } else {
    ShowSignedEntry();
  }
  FocusActiveViewer();
}

void TDorvane_PreviewPages::FocusActiveViewer() {
  if (const std::optional<TControl> viewer = ActiveViewer()) FWindow.FocusControl(*viewer);
}

void TDorvane_PreviewPages::CopyActiveViewerText() {
  if (const std::optional<TControl> viewer = ActiveViewer()) CopyViewerText(*viewer);
}

void TDorvane_PreviewPages::CopyViewerText(TControl Viewer) {
  if (FView.SelLength(Viewer) > 0) {
    FView.CopyToClipboard(Viewer);
    return;
  }
  FView.SelectAll(Viewer);
  FView.CopyToClipboard(Viewer);
  FView.ClearSelection(Viewer);
}

void TDorvane_PreviewPages::ShowFindDialog() {
  if (ActiveViewer()) FView.ShowFindDialog();
}

void TDorvane_PreviewPages::FindInActiveViewer(const std::string& FindText, bool MatchCase) {
  if (const std::optional<TControl> viewer = ActiveViewer()) FindInViewer(*viewer, FindText, MatchCase);
}

void TDorvane_PreviewPages::FindInViewer(TControl Viewer, const std::string& FindText, bool MatchCase) {
  FView.Find(Viewer, FindText, MatchCase, [alive = FAlive, FindText](bool found) {
    if (found || !alive.lock()) return;
    vesklib::ShowMessageBox("Nie znaleziono tekstu " + FindText + "!", "Informacja", mb::kOk | mb::kIconInformation);
  });
}

void TDorvane_PreviewPages::PrintActiveViewer() {
  if (const std::optional<TControl> viewer = ActiveViewer()) PrintViewer(*viewer);
}

void TDorvane_PreviewPages::PrintViewer(TControl Viewer) {
  FView.NumPrinterPages(Viewer, [this, alive = FAlive, Viewer](int pages) {
    if (alive.lock()) PrintPages(Viewer, pages);
  });
}

void TDorvane_PreviewPages::PrintPages(TControl Viewer, int pages) {
  TPrintRange range;
  range.MinPage = 1;
  range.MaxPage = pages;
  range.FromPage = 1;
  range.ToPage = pages;
  if (!FView.ExecutePrintDialog(range)) return;
  if (range.PageNumsChosen) {
    FView.Print(Viewer, range.FromPage, range.ToPage);
  } else {
    FView.Print(Viewer, 1, 9999);
  }
}

void TDorvane_PreviewPages::PopupSaveMenu() {
  platform::ScreenPoint at;
  vesklib::CursorPosition(at);
  FView.PopupSaveMenu(at);
}

void TDorvane_PreviewPages::SaveMenuOpens() {
  FSaveAllEnabled = FWindow.Entries().size() > 1;
  FView.SetMenuItemEnabled(TMenuItem::pm_SaveSelectedXML, true);
  FView.SetMenuItemEnabled(TMenuItem::pm_SaveAllXMLs, FSaveAllEnabled);
}

std::string TDorvane_PreviewPages::LastSaveFolder() const {
  return vesklib::IncludePathDelimiter(
      platform::Registry(platform::RegistryRoot::CurrentUser).ReadString(kXMLSaveKey, kXMLSaveLastPath));
}

void TDorvane_PreviewPages::SaveSelectedXML() {
  const int32_t index = FWindow.SelectedItemIndex();
  if (index < 0) return;
  const std::string folder = LastSaveFolder();
  const std::string entry = FView.EntryText(TControl::lb_XML, FWindow.SelectedEntry(TControl::lb_XML));
  const std::string name = SafeFileName(entry) + ".XML";
  const std::optional<std::string> chosen = FView.ExecuteSaveDialog(folder.empty() ? name : folder + name);
  if (!chosen) return;
  try {
    WriteLinesToFile(*chosen, FWindow.ItemXML(index));
  } catch (const std::exception& e) {
    vesklib::ShowMessageBox(e.what(), kErrorCaption, mb::kOk | mb::kIconError);
    return;
  }
  platform::Registry(platform::RegistryRoot::CurrentUser).WriteString(kXMLSaveKey, kXMLSaveLastPath, platform::FolderOf(*chosen));
  vesklib::ShowFileInExplorer(*chosen);
}

void TDorvane_PreviewPages::SaveAllXMLs() {
  const std::optional<std::string> picked = FView.SelectFolder(kFolderCaption, LastSaveFolder());
  if (!picked) return;
  const std::string folder = vesklib::IncludePathDelimiter(*picked);
  platform::Registry(platform::RegistryRoot::CurrentUser).WriteString(kXMLSaveKey, kXMLSaveLastPath, folder);
  const std::vector<int32_t>& entries = FWindow.Entries();
  std::string last;
  for (size_t place = 0; place < entries.size(); ++place) {
    last = folder + SafeFileName(FView.EntryText(TControl::lb_XML, static_cast<int>(place))) + ".XML";
    try {
      WriteLinesToFile(last, FWindow.ItemXML(entries[place]));
    } catch (const std::exception& e) {
      if (place + 1 == entries.size()) {
        vesklib::ShowMessageBox(e.what(), kErrorCaption, mb::kOk | mb::kIconError);
      } else if (vesklib::ShowMessageBox(std::string(e.what()) + "\n\n" + kContinueQuestion, kErrorCaption,
                                         mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
        return;
      }
    }
  }
  vesklib::ShowFileInExplorer(last);
}

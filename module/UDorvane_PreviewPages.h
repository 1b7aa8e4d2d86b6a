#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module/UDorvane_FormControls.h"
#include "module/UXMLData.h"
#include "platform/UserInterface.h"

namespace platform {
class Dispatcher;
}
class TXMLToHTML;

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

// What the previews and the document commands draw on the window's first two pages: the HTML views
// hv_XML and hv_SignedData, TabControl1, the two popup menus and the standard dialogs. A view
// without previews may leave these as they are: it shows nothing and every dialog is cancelled.
class IDorvane_PreviewView {
 public:
  virtual ~IDorvane_PreviewView() = default;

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
};

// What the previews need of their window: the declarations, the active page and the entry lists.
class IDorvane_PreviewWindow {
 public:
  virtual ~IDorvane_PreviewWindow() = default;

  // The declarations to show; none before the window is given them.
  virtual TXMLDataList* XMLDataList() const = 0;
  virtual TWizardPage ActivePage() const = 0;
  // The declaration position that each entry of the two list boxes stands for, in entry order.
  virtual const std::vector<int32_t>& Entries() const = 0;
  // The selected place of a list box, -1 when none is.
  virtual int SelectedEntry(TControl list) const = 0;
  // The declaration position of the selected entry of the active page's list box; -1 when none is
  // selected, and on the sending page.
  virtual int32_t SelectedItemIndex() const = 0;
  // The declaration's text at Index; an Index below 0 means declaration 0 of a list of one, any
  // other Index outside the list an empty text.
  virtual std::string ItemXML(int32_t Index) const = 0;
  // Gives the focus to the control when it can take it.
  virtual void FocusControl(TControl control) = 0;
};

// The previews of the wizard's first two pages and the commands on them: the XML page and the
// rendered form of page 1, the signed-data page of page 2, zoom, copy, find, print and saving the
// declarations' XML. It lives on the window's thread; what its workers report comes back through
// the dispatcher and is dropped once the window's alive token is gone.
class TDorvane_PreviewPages final {
 public:
  TDorvane_PreviewPages(IDorvane_PreviewView& view, IDorvane_PreviewWindow& window, platform::Dispatcher& dispatcher,
                        std::weak_ptr<bool> alive);
  // Ends the workers: the renderer's threads, the inspection and the pages'.
  ~TDorvane_PreviewPages();
  TDorvane_PreviewPages(const TDorvane_PreviewPages&) = delete;
  TDorvane_PreviewPages& operator=(const TDorvane_PreviewPages&) = delete;

  // The preview of the selected entry of lb_XML (the XML page or the rendered form, by the tab),
  // or of lb_SignedData; nothing when no entry is selected.
  void ShowXmlEntry();
  void ShowSignedEntry();
  // The tab of TabControl1 changed.
  void TabChanged();

  // The rendering component's report (its OnEndTransform).
  void TransformEnded(const void* Sender, const std::string& HTML, const std::string& ErrorText, int ErrorCount);
  void UpdateZoomMenu();
  bool MenuItemEnabled(TMenuItem item) const;
  // A click on a menu item; a disabled one does nothing.
  void Click(TMenuItem item);
  // A key pressed in an HTML view; true when it ran a command.
  bool KeyDown(uint16_t Key, bool Ctrl);

  // The commands on the viewer of the active page; on the sending page they do nothing.
  void ZoomInViewer();
  void ZoomOutViewer();
  void CopyActiveViewerText();
  void ShowFindDialog();
  void FindInActiveViewer(const std::string& FindText, bool MatchCase);
  void PrintActiveViewer();
  void FocusActiveViewer();

  // The save menu: opening it at the cursor, as it opens, and its two items.
  void PopupSaveMenu();
  void SaveMenuOpens();
  void SaveSelectedXML();
  void SaveAllXMLs();

  // What the previews hold: the rendering component (none before the first preview), the last
  // rendered form or the error text in its place, and the declaration text last rendered.
  const TXMLToHTML* XMLToHTML() const { return FXMLToHTML.get(); }
  const std::string& LastHTML() const { return FLastHTML; }
  const std::string& LastXML() const { return FLastXML; }

 private:
  // The HTML view of the active page; none on the sending page.
  std::optional<TControl> ActiveViewer() const;
  void RenderForm(const std::string& Text);
  void StartInspection(std::string Text);
  void InspectionEnded(const std::string& Failure);
  void CopyViewerText(TControl Viewer);
  void PrintViewer(TControl Viewer);
  void FindInViewer(TControl Viewer, const std::string& FindText, bool MatchCase);
  void ZoomViewer(int step);
  void PrintPages(TControl Viewer, int pages);
  // Shows a page in hv_XML; an XML page still being put together for it is dropped.
  void ShowInXmlView(const std::string& html);
  // The XML page of Index in hv_XML: put together at once for small declarations, on a worker for
  // large ones, so that the window never waits on it.
  void ShowXmlPreviewPage(int32_t Index);
  // A view's pages put together on a worker, one at a time; only the latest request shows.
  struct TPageJob {
    uint64_t Stamp = 0;
    std::function<std::string()> Build;  // reads copies made on the window thread only
  };
  struct TPageWorker {
    explicit TPageWorker(TControl viewer) : Viewer(viewer) {}
    const TControl Viewer;
    // Counts what the view was asked to show.
    uint64_t Stamp = 0;
    bool Building = false;
    // The request that came while a page was being put together.
    std::unique_ptr<TPageJob> Pending;
    std::jthread Thread;
  };
  // Shows Page in the worker's view at once; a page still being put together for it is dropped.
  void ShowPageNow(TPageWorker& Worker, const std::string& Page);
  void BuildPageOnWorker(TPageWorker& Worker, std::function<std::string()> Build);
  void StartPage(TPageWorker& Worker, std::unique_ptr<TPageJob> Job);
  void PageBuilt(TPageWorker& Worker, uint64_t Stamp, std::string Page);
  std::string LastSaveFolder() const;

  IDorvane_PreviewView& FView;
  IDorvane_PreviewWindow& FWindow;
  platform::Dispatcher& FDispatcher;
  // The window's: posted reports hold it weakly, so that one arriving after the window is gone
  // does nothing.
  std::weak_ptr<bool> FAlive;

  std::string FLastHTML;
  std::string FLastXML;
  bool FZoomEnabled = true;
  bool FSaveAllEnabled = false;
  // After the fields its reports touch, so that it goes first: its threads end before them.
  std::unique_ptr<TXMLToHTML> FXMLToHTML;
  // The inspection of a new input (parsing, and the downloads and validation it may need) runs on
  // a worker, so that the window never waits for the network. While it runs the renderer is the
  // worker's alone; a text chosen meanwhile waits in FPendingText and is inspected next.
  bool FInspecting = false;
  std::string FInspectedText;
  std::optional<std::string> FPendingText;
  // After the renderer, so that it goes even earlier: the worker ends before the renderer does.
  std::jthread FInspectThread;
  // The workers putting the pages of large declarations together, for hv_XML and hv_SignedData.
  // Last, so that their threads end first.
  TPageWorker FXmlPage{TControl::hv_XML};
  TPageWorker FSignedPage{TControl::hv_SignedData};
};

/*
 * Test doubles for the wizard window's views. FakeSendView stands in for the send page,
 * FakePreviewView for the HTML previews and their dialogs, and FakeView joins both with the
 * form-wide calls. Each override either records into a public field that a test reads afterwards,
 * or answers from a public field that a test sets beforehand; calls whose effect no field keeps do
 * nothing. Callbacks such as Find and NumPrinterPages run their done function before returning, so
 * the logic gets its answer at once. FakeView writes the entries vector that FakePreviewView reads
 * in EntryText.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "module/UDorvane_Form.h"

// The wizard's window for tests of its logic: it records what the logic shows and answers the
// logic's questions (selections, sizes, dialogs) from its fields.
namespace wizardtest {

// The send page: what the window's logic shows on it, and the ticks of its check box.
class FakeSendView : public virtual IDorvane_SendView {
 public:
  void SetVisible(TControl c, bool v) override { visible[c] = v; }
  void SetEnabled(TControl c, bool e) override { enabled[c] = e; }
  void SetChecked(TControl c, bool v) override { checked[c] = v; }
  // A control that was never ticked reads as false; the count check keeps at() from throwing for
  // it.
  bool Checked(TControl c) const override { return checked.count(c) != 0 && checked.at(c); }
  std::vector<int> GridColumnWidths() const override { return grid_widths; }
  int GridClientWidth() const override { return grid_client_width; }
  int GridLineWidth() const override { return grid_line_width; }
  // A column outside the five widths of grid_widths throws std::out_of_range instead of writing
  // past the vector.
  void SetGridColumnWidth(int column, int width) override { grid_widths.at(static_cast<size_t>(column)) = width; }
  // Grid contents, the busy cursor and the break/resume button are not recorded.
  void SetGridRowCount(int) override {}
  void SetGridCell(int, int, const std::string&) override {}
  void SetGridBusyCursor(bool) override {}
  void SetBreakResumeButton(const std::string&, bool) override {}

  // cb_ResumeContinue starts hidden and unticked, so it has a value before the logic sets it.
  std::map<TControl, bool> visible{{TControl::cb_ResumeContinue, false}};
  std::map<TControl, bool> enabled;
  std::map<TControl, bool> checked{{TControl::cb_ResumeContinue, false}};
  // The five widths add up to 767, which is 13 less than grid_client_width.
  std::vector<int> grid_widths{104, 67, 199, 44, 353};
  int grid_client_width = 780;
  int grid_line_width = 1;
};

// The previews: what the window's logic shows in the HTML views, the commands it runs on them and
// the answers of the dialogs.
class FakePreviewView : public virtual IDorvane_PreviewView {
 public:
  // Ignores which list is asked; any place outside entries, such as -1, gives an empty text.
  std::string EntryText(TControl, int place) const override {
    return place >= 0 && place < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(place)] : "";
  }
  int TabIndex() const override { return tab; }
  // Each load is counted per view and drops that view's selection to nothing.
  void LoadFromString(TControl v, std::string html) override {
    shown[v] = std::move(html);
    ++loads[v];
    selection[v] = 0;
  }
  // Throws for a view without a font size; at the start only hv_XML and hv_SignedData have one.
  int DefFontSize(TControl v) const override { return font_size.at(v); }
  void SetDefFontSize(TControl v, int points) override { font_size[v] = points; }
  int SelLength(TControl v) const override { return selection.count(v) ? selection.at(v) : 0; }
  // The selection becomes the byte length of the shown HTML, so a copy right after records "copy
  // N" with that length; ops keeps the order of select, clear and copy.
  void SelectAll(TControl v) override {
    selection[v] = static_cast<int>(shown[v].size());
    ops.push_back("select all");
  }
  void ClearSelection(TControl v) override {
    selection[v] = 0;
    ops.push_back("clear");
  }
  void CopyToClipboard(TControl v) override { ops.push_back("copy " + std::to_string(SelLength(v))); }
  // Answers at once: found when text occurs anywhere in the shown HTML, markup included, with case
  // always matched whatever match_case says.
  void Find(TControl v, const std::string& text, bool match_case, std::function<void(bool)> done) override {
    finds.push_back({v, text, match_case});
    done(shown[v].find(text) != std::string::npos);
  }
  void ShowFindDialog() override { ++find_dialogs; }
  void NumPrinterPages(TControl, std::function<void(int)> done) override { done(printer_pages); }
  // Records the offered range. When print_confirmed is false it returns false and leaves the range
  // as it was; with chosen_pages {2, 3} it sets PageNumsChosen, FromPage 2 and ToPage 3.
  bool ExecutePrintDialog(TPrintRange& range) override {
    offered.push_back(range);
    if (!print_confirmed) return false;
    if (chosen_pages) {
      range.PageNumsChosen = true;
      range.FromPage = chosen_pages->first;
      range.ToPage = chosen_pages->second;
    }
    return true;
  }
  void Print(TControl v, int from, int to) override { printed.push_back({v, from, to}); }
  void SetMenuItemEnabled(TMenuItem item, bool e) override { menu_enabled[item] = e; }
  void PopupSaveMenu(platform::ScreenPoint at) override { popups.push_back(at); }
  // Records the proposed name and returns save_answer, which is nullopt unless a test set it.
  std::optional<std::string> ExecuteSaveDialog(const std::string& file_name) override {
    proposed_files.push_back(file_name);
    return save_answer;
  }
  std::optional<std::string> SelectFolder(const std::string& caption, const std::string& start) override {
    folder_requests.emplace_back(caption, start);
    return folder_answer;
  }

  // The entry texts of the list boxes, as the window was given them.
  std::vector<std::string> entries;
  struct FindCall {
    TControl viewer;
    std::string text;
    bool match_case;
  };
  struct PrintCall {
    TControl viewer;
    int from;
    int to;
    bool operator==(const PrintCall&) const = default;
  };
  int tab = tabHTML;
  std::map<TControl, std::string> shown;
  std::map<TControl, int> loads;
  std::map<TControl, int> font_size{{TControl::hv_XML, kDefFontSize}, {TControl::hv_SignedData, kDefFontSize}};
  std::map<TControl, int> selection;
  std::vector<std::string> ops;
  std::vector<FindCall> finds;
  int find_dialogs = 0;
  // The page count that NumPrinterPages passes to its callback.
  int printer_pages = 3;
  bool print_confirmed = true;
  std::optional<std::pair<int, int>> chosen_pages;
  std::vector<TPrintRange> offered;
  std::vector<PrintCall> printed;
  std::map<TMenuItem, bool> menu_enabled;
  std::vector<platform::ScreenPoint> popups;
  std::vector<std::string> proposed_files;
  std::optional<std::string> save_answer;
  std::vector<std::pair<std::string, std::string>> folder_requests;
  std::optional<std::string> folder_answer;
};

class FakeView : public IDorvane_FormView, public FakeSendView, public FakePreviewView {
 public:
  void SetActivePage(TWizardPage p) override { page = p; }
  void SetDefaultButton(std::optional<TControl> b) override { default_button = b; }
  // New entries reset both list selections to -1, whatever was selected before.
  void SetEntries(const std::vector<std::string>& texts) override {
    entries = texts;
    selected[TControl::lb_XML] = -1;
    selected[TControl::lb_SignedData] = -1;
  }
  // Throws for any list other than lb_XML and lb_SignedData.
  int SelectedEntry(TControl list) const override { return selected.at(list); }
  // A place outside entries is stored as -1; for example, place 5 with three entries gives -1.
  void SelectEntry(TControl list, int place) override {
    selected[list] = place >= 0 && place < static_cast<int>(entries.size()) ? place : -1;
  }
  // Only p_XMLTop (89) and p_SignedDataTop (87) have a height until SetHeight adds more; others
  // throw.
  int Height(TControl c) const override { return heights.at(c); }
  void SetHeight(TControl c, int h) override { heights[c] = h; }
  // True only for controls that a test put into focusable.
  bool CanFocus(TControl c) const override { return focusable.count(c) != 0; }
  void SetFocus(TControl c) override { focused = c; }
  // Each call is appended, so a test can see how many times the dialog was ended and with what.
  void EndModal(TModalResult r) override { ended.push_back(r); }

  TWizardPage page = TWizardPage::ts_XML;
  std::optional<TControl> default_button;
  std::map<TControl, int> selected{{TControl::lb_XML, -1}, {TControl::lb_SignedData, -1}};
  std::map<TControl, int> heights{{TControl::p_XMLTop, 89}, {TControl::p_SignedDataTop, 87}};
  std::set<TControl> focusable;
  std::optional<TControl> focused;
  std::vector<TModalResult> ended;
};

}  // namespace wizardtest

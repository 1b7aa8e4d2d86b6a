/*
 * Logic behind the updater window, reached through the IRenvoldView interface. A scan reads each
 * edition's LastPath from the CurrentUser hive and then from the LocalMachine hive, keeps programs
 * whose executable exists, and marks whether the module beside each one is already current.
 * Filling hands the view one row per found program, ticks the outdated ones and shows the
 * not-found panel when nothing was found. An update extracts the carried module into a new private
 * temporary folder and copies it over the module of each ticked row, collecting errors. It then
 * reports, removes the temporary file and its folder, and rescans and refills so the rows show the
 * new state.
 */
#include "updater/uRenvold_Form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/UVeskLIBUtils.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/Resources.h"
#include "platform/TextCase.h"
#include "updater/UVeskLibVerInfo.h"

namespace fs = std::filesystem;

// Entry 0 is blank so an edition's number is its index; the scan starts at 1 and records keep this
// index for DestFile and NotHLV.
const std::array<TEdition, 8> Editions = {{
    {"", "", "", false},
    {"Zefy2009KR", "Zefy 2009 Tarv", "Murvel.dll", false},
    {"Zefy2010KR", "Zefy 2010 Tarv", "Murvel.dll", false},
    {"Zefy2011KR", "Zefy 2011 Tarv", "Dorvane.dll", true},
    {"Zefy2012KR", "Zefy 2012 Tarv", "Dorvane.dll", true},
    {"Zefy2013KR", "Zefy 2013 Tarv", "Dorvane.dll", true},
    {"Zefy2014KR", "Zefy 2014 Tarv", "HLV.dll", true},
    {"Zefy2015KR", "Zefy 2015 Tarv", "Dorvane.dll", true},
}};

namespace {

// An empty path is rejected; stat follows symbolic links, so a link to a regular file also counts.
bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each "%s" takes the next argument in order, and any other character, including a lone "%", is
// copied as is; for example "a %s b %s" with {"x"} gives "a x b %s".
std::string Format(std::string pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Copies the file source over dest as a user's file (platform::ReplaceFile): through a symbolic link the
// link's target is replaced, and the new file is written beside the old one and renamed into place,
// so a host program that has the old module loaded keeps it intact, and a failed copy leaves the
// old one. It keeps the old file's mode (and its owner where the updater may set it), and refuses
// a module file that may not be written; a new module file gets the usual mode of new files.
void CopyFileOver(const std::string& source, const std::string& dest) {
  std::string module;
  platform::FileError error;
  if (!platform::ReadFileNoFollow(source, module, &error) ||
      !platform::ReplaceFile(dest, module, 0666, platform::ReplaceRule::kUserFile, error)) {
    // Both a failed read and a failed replace end as one runtime_error holding the errno text,
    // which Aktualizuj puts into its error line.
    throw std::runtime_error(platform::ErrnoText(error.code));
  }
}

}  // namespace

// For example, LastPath "/d/z2015/Zefy.exe" with index 7 gives "/d/z2015/Dorvane.dll".
std::string TZefyListRek::DestFile() const { return platform::FolderOf(LastPath) + Editions[static_cast<size_t>(Index)].ModuleFile; }

void TZefyList::Add(int AIndex, const std::string& ACaption, const std::string& ArefPath, const std::string& ALastPath,
                    bool AIsActual) {
  for (const auto& r : FItems) {
    // The first record for a path wins, and because CurrentUser is scanned first, its entry is
    // kept over a LocalMachine entry for the same path.
    if (platform::EqualsIgnoringAsciiCase(r.LastPath, ALastPath)) return;
  }
  FItems.push_back({AIndex, ACaption, ArefPath, ALastPath, AIsActual});
}

bool IsModuleCurrent(const std::string& path) {
  const IVersionInfoPtr info = CreateVersionInfo(path);
  // A missing or unreadable file gives no object and so false; 65538 is version 1.2 packed as
  // major * 65536 + minor.
  return info && info->GetOriginalFilename() == "Dorvane.dll" && info->GetVersionNum() >= 65538;
}

std::string AddTrailingBackslash(const std::string& text) { return vesklib::IncludePathDelimiter(text); }

TRenvold_Form::TRenvold_Form(IRenvoldView& view, std::string title) : FView(view), FTitle(std::move(title)) {}

void TRenvold_Form::FindHostPrograms() {
  // The list is cleared so that the rescan after an update replaces the records instead of
  // appending to them.
  FZefyLIST.Clear();
  ScanRegistryRoot(true);
  ScanRegistryRoot(false);
}

void TRenvold_Form::ScanRegistryRoot(bool current_user) {
  const platform::Registry reg(current_user ? platform::RegistryRoot::CurrentUser : platform::RegistryRoot::LocalMachine);
  for (size_t i = 1; i < Editions.size(); ++i) {
    const std::string key = std::string("Software\\Tarvzef\\") + Editions[i].Key + "\\Params";
    std::string last_path;
    try {
      last_path = reg.ReadString(key, "LastPath");
    } catch (const platform::RegistryError&) {
      continue;  // a value of another type, or a hive that cannot be read: the edition is left out
    }
    // The edition is left out when LastPath is empty or does not name an existing regular file.
    if (last_path.empty() || !IsFile(last_path)) continue;
    const std::string module = platform::FolderOf(last_path) + Editions[i].ModuleFile;
    // A program counts as current only when its module exists and its version block passes
    // IsModuleCurrent.
    const bool actual = IsFile(module) && IsModuleCurrent(module);
    FZefyLIST.Add(static_cast<int>(i), Editions[i].Caption, key, last_path, actual);
  }
}

void TRenvold_Form::FillHostList() {
  std::vector<IRenvoldView::Row> rows;
  rows.reserve(FZefyLIST.Count());
  for (size_t i = 0; i < FZefyLIST.Count(); ++i) {
    const TZefyListRek& r = FZefyLIST[i];
    std::string text = r.Caption + " / " + r.LastPath;
    if (r.IsActual) text += " ( e-Deklaracje aktualne )";
    // Rows start unticked and carry their position in FZefyLIST as Record, which RowRecord later
    // maps back to the record.
    rows.push_back({text, false, static_cast<int>(i)});
  }
  FView.SetRows(rows);
  // Ticking happens after SetRows, marking the rows whose record is not current.
  CheckOutdated();
  FView.SetNotFoundPanelVisible(FZefyLIST.Count() == 0);
}

void TRenvold_Form::CheckOutdated() {
  for (int row = 0; row < FView.RowCount(); ++row) {
    // The record is reached through the row's stored index and not through the row number itself.
    FView.SetRowChecked(row, !FZefyLIST[static_cast<size_t>(FView.RowRecord(row))].IsActual);
  }
}

bool TRenvold_Form::IsHalvoInstalled() const {
  std::string path;
  try {
    path = platform::Registry(platform::RegistryRoot::CurrentUser).ReadString("Software\\Tarvzef\\Halvo", "Path");
  } catch (const platform::RegistryError&) {
    return false;
  }
  // Halvo counts as installed only when its Path value can be read, is non-empty and has HLV.DLL
  // in that folder.
  return !path.empty() && IsFile(AddTrailingBackslash(path) + "HLV.DLL");
}

std::string TRenvold_Form::ExtractModuleToTemp() {
  const auto module = platform::FindResource("DORVANE");
  if (!module || module->empty()) throw std::runtime_error("Brak zasobów. Program jest uszkodzony!");
  const std::string temp = platform::TemporaryFolder();
  struct stat st;
  if (::stat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error("Nie można uzyskać tymczasowego katalogu!");
  }
  // A private folder of our own: a shared temporary folder must not decide where the file goes.
  std::string folder = temp + "renvold-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so folder then holds the name of the directory it
  // created.
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("Nie można uzyskać tymczasowego katalogu!");
  const std::string path = folder + "/Dorvane.dll";
  platform::FileError error;
  if (!platform::ReplaceFile(path, *module, 0700, platform::ReplaceRule::kUserFile, error)) {
    ::rmdir(folder.c_str());
    throw std::runtime_error(std::string(error.creating ? "Nie można utworzyć pliku " : "Nie można zapisać pliku ") +
                             path + " (" + platform::ErrnoText(error.code) + ")");
  }
  return path;
}

void TRenvold_Form::bUpdateClick() {
  using namespace platform::mb;
  // With no rows at all the user is told so, and nothing is extracted.
  if (FView.RowCount() == 0) {
    vesklib::ShowMessageBox("Nie znaleziono programów Zefy Tarv", FTitle, kOk);
    return;
  }
  bool any = false;
  // The loop stops at the first ticked row.
  for (int row = 0; row < FView.RowCount() && !any; ++row) any = FView.RowChecked(row);
  if (!any) {
    vesklib::ShowMessageBox("Nie zaznaczono Zefy do aktualizacji", FTitle, kOk);
    return;
  }
  FView.ClearSelection();
  Aktualizuj();
}

void TRenvold_Form::Aktualizuj() {
  using namespace platform::mb;
  // Errors of a previous run are dropped, so the warning box lists only this run's failures.
  FErrList.Clear();
  int count = 0;
  std::string temp;
  try {
    temp = ExtractModuleToTemp();
  } catch (const std::exception& e) {
    vesklib::ShowMessageBox(e.what(), FTitle, kOk | kIconError);
    // When extraction fails only the error box appears; nothing is copied and the list is not
    // refreshed.
    return;
  }
  for (int row = 0; row < FView.RowCount(); ++row) {
    if (!FView.RowChecked(row)) continue;
    const TZefyListRek& r = FZefyLIST[static_cast<size_t>(FView.RowRecord(row))];
    // An edition that checks for Halvo is refused while Halvo is installed; its row stays ticked
    // and an error line is added.
    if (r.NotHLV() && IsHalvoInstalled()) {
      AddError(Format("Nie można zaktualizować e-Deklaracji w programie %s ponieważ jest zainstalowana Halvo!",
                      {r.Caption}) +
               "\nNależy zaktualizować Halvo lub ją usunąć.\n");
      continue;
    }
    try {
      CopyFileOver(temp, r.DestFile());
      // A row is unticked only after its copy succeeds.
      FView.SetRowChecked(row, false);
      ++count;
    } catch (const std::exception& e) {
      AddError(Format("Nie można zaktualizować %s!. Wystąpił błąd zapisu pliku %s. (%s)",
                      {r.Caption, r.DestFile(), e.what()}));
    }
  }
  std::error_code ec;
  // The error_code overloads never throw, and the folder is removed after its file, since removal
  // fails on a folder that is not empty.
  fs::remove(temp, ec);
  fs::remove(fs::path(temp).parent_path(), ec);
  if (FErrList.Count() > 0) vesklib::ShowMessageBox(FErrList.Text(), "UWAGA!", kOk | kIconWarning);
  // The count box follows the warning whenever something succeeded, e.g. with two rows ticked and
  // one failing the user sees the warning and then "Zaktualizowano Zefy Tarv: 1."
  if (FErrList.Count() == 0 || count > 0) {
    vesklib::ShowMessageBox("Zaktualizowano Zefy Tarv: " + std::to_string(count) + ".", FTitle, kOk);
  }
  // Rescanning and refilling show each row's new state, so updated programs read as current and
  // come back unticked.
  FindHostPrograms();
  FillHostList();
}

#pragma once

#include <array>
#include <string>
#include <vector>

#include "lib/TStringList.h"

// The updater's window logic: it finds the installed Zefy host programs through the registry,
// checks the sending module beside each of them and writes the module it carries over the
// modules of the programs the user ticks. The Qt window (RenvoldWindow) only draws and forwards.

struct TEdition {
  const char* Key;         // registry key name
  const char* Caption;
  const char* ModuleFile;  // the module file the edition loads, beside its executable
  bool HalvoCheck;         // the update is refused while the separate Halvo product is installed
};

// Editions 1 to 7 (index 0 is unused).
extern const std::array<TEdition, 8> Editions;

struct TZefyListRek {
  int Index = 0;
  std::string Caption;
  std::string RegPath;
  std::string LastPath;
  bool IsActual = false;

  // The folder of LastPath with its trailing "/", followed by the edition's module file.
  std::string DestFile() const;
  bool NotHLV() const { return Editions[static_cast<size_t>(Index)].HalvoCheck; }
};

class TZefyList {
 public:
  // Appends the record unless one with the same LastPath (ASCII letters in any case) is there.
  void Add(int AIndex, const std::string& ACaption, const std::string& ArefPath, const std::string& ALastPath,
           bool AIsActual);
  void Clear() { FItems.clear(); }
  size_t Count() const { return FItems.size(); }
  const TZefyListRek& operator[](size_t i) const { return FItems[i]; }

 private:
  std::vector<TZefyListRek> FItems;
};

// What the logic needs of the window.
class IRenvoldView {
 public:
  struct Row {
    std::string Text;
    bool Checked = false;
    int Record = 0;  // index of the row's record in the list of found programs
  };
  virtual ~IRenvoldView() = default;
  virtual void SetRows(const std::vector<Row>& rows) = 0;
  virtual int RowCount() const = 0;
  virtual bool RowChecked(int row) const = 0;
  virtual int RowRecord(int row) const = 0;
  virtual void SetRowChecked(int row, bool checked) = 0;
  virtual void ClearSelection() = 0;
  virtual void SetNotFoundPanelVisible(bool visible) = 0;
};

// True when the file's version resource names "Dorvane.dll" (exactly) with version 1.2 or later.
bool IsModuleCurrent(const std::string& path);

// Appends "/" to a non-empty text that does not end with one.
std::string AddTrailingBackslash(const std::string& text);

class TRenvold_Form {
 public:
  // title: the program's title, the name of its file without extension; it captions the boxes.
  TRenvold_Form(IRenvoldView& view, std::string title);

  void FormCreate() { FindHostPrograms(); }
  void FormShow() { FillHostList(); }
  void bUpdateClick();
  void Aktualizuj();

  const TZefyList& ZefyList() const { return FZefyLIST; }
  const vesklib::TStringList& Errors() const { return FErrList; }

 private:
  void FindHostPrograms();
  void ScanRegistryRoot(bool current_user);
  void FillHostList();
  void CheckOutdated();
  bool IsHalvoInstalled() const;
  // Writes the carried module into a new private folder of the temporary folder; the result is
  // the file's path. Raises std::runtime_error with the user's message on failure.
  std::string ExtractModuleToTemp();
  void AddError(const std::string& text) { FErrList.Add(text); }

  IRenvoldView& FView;
  std::string FTitle;
  TZefyList FZefyLIST;
  vesklib::TStringList FErrList;
};

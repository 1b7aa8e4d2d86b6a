/*
 * Drives TRenvold_Form end to end against a fake view, registry hives and folders inside a
 * temporary folder, and a scripted user interface that records every message box. Each test
 * registers host editions with Install, optionally placing module files made by FakeModule. It
 * then calls FormCreate and FormShow to build the rows, and bUpdateClick to copy the current
 * module. Assertions read the rows through FakeView, the files on disk and the recorded boxes. A
 * process-wide close wrapper counts failed closes, so the copy path can be checked for descriptors
 * closed twice.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/VersionInfoBlock.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/TestSupport.h"
#include "updater/uRenvold_Form.h"

using testsupport::EnvVar;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Every close of the process passes here on its way to the C library, so that a test can see a
// descriptor closed a second time (the C library then answers EBADF).
std::atomic<int> g_failed_closes{0};

// Defined in the test program, this close stands in for the C library's in the whole process; the
// real one is looked up once through RTLD_NEXT. errno is read right after the real call, so the
// count sees only that call's EBADF.
extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  const int result = real(fd);
  if (result != 0 && errno == EBADF) g_failed_closes.fetch_add(1);
  return result;
}

namespace {

// Sorting makes folder listings compare equal whatever order the directory returns them in.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps only permission and special bits, dropping the file-type bits, so results compare directly
// with values such as 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Records what the form does to the view: rows are held as given and read or ticked by index,
// ClearSelection only counts calls, and panel visibility is kept for assertions.
class FakeView : public IRenvoldView {
 public:
  void SetRows(const std::vector<Row>& rows) override { rows_ = rows; }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  bool RowChecked(int row) const override { return rows_[static_cast<size_t>(row)].Checked; }
  int RowRecord(int row) const override { return rows_[static_cast<size_t>(row)].Record; }
  void SetRowChecked(int row, bool checked) override { rows_[static_cast<size_t>(row)].Checked = checked; }
  void ClearSelection() override { ++selection_cleared; }
  void SetNotFoundPanelVisible(bool visible) override { panel_visible = visible; }

  std::vector<Row> rows_;
  int selection_cleared = 0;
  bool panel_visible = false;
};

// A module file of another version or name: an ELF file with a version block of our own.
std::string FakeModule(const TempDir& dir, const std::string& name, uint16_t minor, const std::string& original) {
  // The version is 1.minor, so modules made with minors 1 and 2 differ from each other; the
  // translation matches the example in the version header.
  platform::VersionInfoSpec spec;
  spec.file_version[0] = 1, spec.file_version[1] = minor;
  spec.language = 0x0415, spec.codepage = 0x04E2;
  spec.strings = {{"OriginalFilename", original}};
  const std::string block = dir / (name + ".block");
  WriteFile(block, platform::BuildVersionInfoBlock(spec));
  const std::string out = dir / name;
  // objcopy copies /bin/true to out with the block added as the version section, giving a real ELF
  // file for the version reader. The bytes are returned so that Install can write them under any
  // name.
  const auto r = testsupport::RunProcess(
      {"objcopy", "--add-section", ".rsrc.version=" + block, "--set-section-flags", ".rsrc.version=alloc,readonly",
       "/bin/true", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return ReadFile(out);
}

// Members are built in declaration order, so dir exists before the environment variables are given
// paths inside it; current holds the module built beside the tests, for byte comparisons.
class Renvold : public ::testing::Test {
 protected:
  TempDir dir;
  EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
  EnvVar hklm{"TARVZEF_REGISTRY_HKLM", dir / "HKLM.reg"};
  EnvVar tmp{"TMPDIR", (dir / "tmp")};
  platform::testing::ScopedScriptedUserInterface ui;
  FakeView view;
  const std::string current = ReadFile(testsupport::BinPath("Dorvane.dll"));

  // The temporary folder has to exist, because an update without one changes nothing, as the last
  // test shows.
  void SetUp() override { std::filesystem::create_directories(dir / "tmp"); }

  // Registers an edition in a hive, with its executable and optionally a module file beside it.
  std::string Install(platform::RegistryRoot root, int edition, const std::string& folder,
                      const std::string* module = nullptr) {
    // The executable only has to exist: an edition whose registered path is missing is left out of
    // the list.
    const std::string exe = dir / (folder + "/Zefy.exe");
    WriteFile(exe, "host program");
    platform::Registry(root).WriteString(std::string("Software\\Tarvzef\\") + Editions[edition].Key + "\\Params",
                                         "LastPath", exe);
    // The module is written under the module file name of that edition, so the name depends on the
    // edition.
    if (module) WriteFile(dir / (folder + "/" + Editions[edition].ModuleFile), *module);
    return exe;
  }

  // Joins each row's text with its tick mark, so order, text and tick state are compared in a
  // single vector.
  std::vector<std::string> RowTexts() const {
    std::vector<std::string> t;
    for (const auto& r : view.rows_) t.push_back(r.Text + (r.Checked ? " [x]" : " [ ]"));
    return t;
  }
};

// The expected order lists user-hive editions before machine-hive ones, each hive in edition index
// order. Only the edition holding the current module is unticked; the older module, the
// differently versioned one and the missing one are all ticked.
TEST_F(Renvold, ListsProgramsAndTicksTheOutdatedOnes) {
  const std::string old_module = FakeModule(dir, "old.dll", 1, "Dorvane.dll");
  const std::string foreign = FakeModule(dir, "foreign.dll", 2, "dorvane.dll");
  const std::string e2015 = Install(platform::RegistryRoot::CurrentUser, 7, "z2015", &current);
  const std::string e2013 = Install(platform::RegistryRoot::CurrentUser, 5, "z2013", &old_module);
  const std::string e2012 = Install(platform::RegistryRoot::LocalMachine, 4, "z2012", &foreign);
  const std::string e2009 = Install(platform::RegistryRoot::LocalMachine, 1, "z2009");
  // The same program in the machine hive with other letter case is listed once, from the user hive.
  std::string upper = e2015;
  // Upper-casing the whole path checks that paths from the two hives are matched without regard to
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::Registry(platform::RegistryRoot::LocalMachine)
      .WriteString("Software\\Tarvzef\\Zefy2015KR\\Params", "LastPath", upper);
  // Missing executables leave the edition out.
  platform::Registry(platform::RegistryRoot::CurrentUser)
      .WriteString("Software\\Tarvzef\\Zefy2014KR\\Params", "LastPath", dir / "gone/Zefy.exe");

  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{
                            "Zefy 2013 Tarv / " + e2013 + " [x]",
                            "Zefy 2015 Tarv / " + e2015 + " ( e-Deklaracje aktualne ) [ ]",
                            "Zefy 2009 Tarv / " + e2009 + " [x]",
                            "Zefy 2012 Tarv / " + e2012 + " [x]",
                        }));
  EXPECT_FALSE(view.panel_visible);
}

// Edition 6 has an older module and edition 2 has none; both start ticked and both end with a
// byte-for-byte copy of current under their own module names.
TEST_F(Renvold, UpdatesTheTickedProgramsUnderTheirModuleNames) {
  const std::string old_module = FakeModule(dir, "old.dll", 1, "Dorvane.dll");
  Install(platform::RegistryRoot::CurrentUser, 6, "z2014", &old_module);
  Install(platform::RegistryRoot::CurrentUser, 2, "z2010");
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  form.bUpdateClick();

  EXPECT_EQ(ReadFile(dir / "z2014/HLV.dll"), current);
  EXPECT_EQ(ReadFile(dir / "z2010/Murvel.dll"), current);
  // The update clears the selection once and shows a single summary box, captioned with the title
  // given to the form.
  EXPECT_EQ(view.selection_cleared, 1);
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Zaktualizowano Zefy Tarv: 2.");
  EXPECT_EQ(ui->Boxes()[0].caption, "Renvold");
  // Rebuilt: the 2014 edition now reads as current; the 2010 edition loads Murvel.dll, whose
  // version resource names Dorvane.dll, so it is current too.
  for (const auto& r : view.rows_) {
    EXPECT_FALSE(r.Checked) << r.Text;
    EXPECT_NE(r.Text.find(" ( e-Deklaracje aktualne )"), std::string::npos) << r.Text;
  }
  // The temporary module is gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// A registered folder holding the module file stops the update of edition 3 with a warning box,
// while edition 1 still updates; the warning comes before the summary.
TEST_F(Renvold, HalvoBlocksTheNewerEditions) {
  WriteFile(dir / "halvo/HLV.DLL", "x");
  platform::Registry(platform::RegistryRoot::CurrentUser).WriteString("Software\\Tarvzef\\Halvo", "Path", dir / "halvo");
  Install(platform::RegistryRoot::CurrentUser, 3, "z2011");
  Install(platform::RegistryRoot::CurrentUser, 1, "z2009");
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  form.bUpdateClick();

  ASSERT_EQ(ui->Boxes().size(), 2u);
  EXPECT_EQ(ui->Boxes()[0].caption, "UWAGA!");
  EXPECT_EQ(ui->Boxes()[0].flags, platform::mb::kOk | platform::mb::kIconWarning);
  EXPECT_EQ(ui->Boxes()[0].text,
            "Nie można zaktualizować e-Deklaracji w programie Zefy 2011 Tarv ponieważ jest zainstalowana Halvo!\n"
            "Należy zaktualizować Halvo lub ją usunąć.\n\r\n");
  EXPECT_EQ(ui->Boxes()[1].text, "Zaktualizowano Zefy Tarv: 1.");
  EXPECT_FALSE(std::filesystem::exists(dir / "z2011/Dorvane.dll"));
  EXPECT_TRUE(std::filesystem::exists(dir / "z2009/Murvel.dll"));
  EXPECT_EQ(form.Errors().Count(), 1u);

  // A second run shows only its own errors, and no summary when nothing was updated.
  form.bUpdateClick();
  // The third box is the second run's warning and no summary follows; Errors still holds one
  // entry, so errors do not pile up across runs.
  ASSERT_EQ(ui->Boxes().size(), 3u);
  EXPECT_EQ(ui->Boxes()[2].caption, "UWAGA!");
  EXPECT_EQ(form.Errors().Count(), 1u);
}

// Checks the cleanup after a failed replace: no descriptor is closed twice, none is left open, no
// stray file remains in the destination folder, and the other edition is still updated.
TEST_F(Renvold, AFailedCopyIsReportedAndTheOthersGoOn) {
  Install(platform::RegistryRoot::CurrentUser, 7, "z2015");
  Install(platform::RegistryRoot::CurrentUser, 1, "z2009");
  // The new file is written and closed, and then its rename fails: nothing can replace a folder.
  std::filesystem::create_directories(dir / "z2015/Dorvane.dll/in-use");
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  // Both counts are taken just before the update, so only the update's own closes and descriptors
  // are compared.
  const int failed_closes = g_failed_closes.load();
  const size_t descriptors = FolderEntries("/proc/self/fd").size();
  form.bUpdateClick();
  EXPECT_EQ(g_failed_closes.load(), failed_closes);  // no descriptor closed twice
  EXPECT_EQ(FolderEntries("/proc/self/fd").size(), descriptors);
  EXPECT_EQ(FolderEntries(dir / "z2015"), (std::vector<std::string>{"Dorvane.dll", "Zefy.exe"}));
  ASSERT_EQ(ui->Boxes().size(), 2u);
  // rfind at position 0 works as a starts-with test, because the tail of the message holds system
  // error text.
  EXPECT_EQ(ui->Boxes()[0].text.rfind("Nie można zaktualizować Zefy 2015 Tarv!. Wystąpił błąd zapisu pliku " +
                                           (dir / "z2015/Dorvane.dll") + ". (",
                                       0),
            0u)
      << ui->Boxes()[0].text;
  EXPECT_EQ(ui->Boxes()[1].text, "Zaktualizowano Zefy Tarv: 1.");
}

// A read-only module is refused with the system's permission text; its contents, mode and folder
// stay unchanged, and the other edition still updates.
TEST_F(Renvold, AModuleFileThatMayNotBeWrittenIsRefused) {
  const std::string old_module = FakeModule(dir, "old.dll", 1, "Dorvane.dll");
  Install(platform::RegistryRoot::CurrentUser, 7, "z2015", &old_module);
  Install(platform::RegistryRoot::CurrentUser, 1, "z2009");
  const std::string dest = dir / "z2015/Dorvane.dll";
  ASSERT_EQ(::chmod(dest.c_str(), 0444), 0);
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  form.bUpdateClick();

  ASSERT_EQ(ui->Boxes().size(), 2u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie można zaktualizować Zefy 2015 Tarv!. Wystąpił błąd zapisu pliku " + dest +
                                     ". (" + std::strerror(EACCES) + ")\r\n");
  EXPECT_EQ(ui->Boxes()[1].text, "Zaktualizowano Zefy Tarv: 1.");
  EXPECT_TRUE(ReadFile(dest) == old_module);  // compared whole, not printed
  EXPECT_EQ(ModeOf(dest), 0444u);
  EXPECT_EQ(FolderEntries(dir / "z2015"), (std::vector<std::string>{"Dorvane.dll", "Zefy.exe"}));
  EXPECT_TRUE(ReadFile(dir / "z2009/Murvel.dll") == current);
}

// The symlink must remain a link while its target gets the new contents and keeps mode 0640, with
// no temporary file left beside the target.
TEST_F(Renvold, ALinkedModuleIsReplacedInItsTargetWithItsMode) {
  const std::string old_module = FakeModule(dir, "old.dll", 1, "Dorvane.dll");
  Install(platform::RegistryRoot::CurrentUser, 7, "z2015");
  Install(platform::RegistryRoot::CurrentUser, 1, "z2009");
  WriteFile(dir / "shared/Dorvane.dll", old_module);
  ASSERT_EQ(::chmod((dir / "shared/Dorvane.dll").c_str(), 0640), 0);
  std::filesystem::create_symlink("../shared/Dorvane.dll", dir / "z2015/Dorvane.dll");
  // Setting the umask to 022 makes the expected 0644 of the new module independent of the runner's
  // umask; it is restored right after the update.
  const mode_t umask_before = ::umask(022);
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  form.bUpdateClick();
  ::umask(umask_before);

  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Zaktualizowano Zefy Tarv: 2.");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "z2015/Dorvane.dll"));
  EXPECT_TRUE(ReadFile(dir / "shared/Dorvane.dll") == current);
  EXPECT_EQ(ModeOf(dir / "shared/Dorvane.dll"), 0640u);
  EXPECT_EQ(FolderEntries(dir / "shared"), (std::vector<std::string>{"Dorvane.dll"}));
  // A module file that did not exist gets the mode of any new file.
  EXPECT_EQ(ModeOf(dir / "z2009/Murvel.dll"), 0644u);
}

// With no edition, the panel shows and updating reports that nothing was found. After an install,
// calling FormCreate and FormShow again rescans and hides the panel; since the only module is
// current, nothing is ticked.
TEST_F(Renvold, NothingFoundAndNothingTicked) {
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  EXPECT_TRUE(view.panel_visible);
  form.bUpdateClick();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie znaleziono programów Zefy Tarv");

  Install(platform::RegistryRoot::CurrentUser, 7, "z2015", &current);
  form.FormCreate();
  form.FormShow();
  EXPECT_FALSE(view.panel_visible);
  form.bUpdateClick();
  ASSERT_EQ(ui->Boxes().size(), 2u);
  EXPECT_EQ(ui->Boxes()[1].text, "Nie zaznaczono Zefy do aktualizacji");
}

// This EnvVar replaces the fixture's TMPDIR with a missing folder for the rest of the test. The
// update then stops with an error box before writing anything, so the row stays ticked and no
// module file appears.
TEST_F(Renvold, WithoutATemporaryFolderNothingIsTouched) {
  Install(platform::RegistryRoot::CurrentUser, 7, "z2015");
  EnvVar gone("TMPDIR", dir / "no-such-folder");
  TRenvold_Form form(view, "Renvold");
  form.FormCreate();
  form.FormShow();
  form.bUpdateClick();
  ASSERT_EQ(ui->Boxes().size(), 1u);
  EXPECT_EQ(ui->Boxes()[0].text, "Nie można uzyskać tymczasowego katalogu!");
  EXPECT_EQ(ui->Boxes()[0].flags, platform::mb::kOk | platform::mb::kIconError);
  EXPECT_TRUE(view.rows_[0].Checked);
  EXPECT_FALSE(std::filesystem::exists(dir / "z2015/Dorvane.dll"));
}

}  // namespace

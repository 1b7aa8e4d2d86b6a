#include "updater/uRenvold_Form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/UVeskLIBUtils.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/Resources.h"
#include "platform/TextCase.h"
#include "updater/UVeskLibVerInfo.h"

namespace fs = std::filesystem;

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

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void ThrowErrno(int err) { throw std::runtime_error(std::strerror(err)); }

// A descriptor that is closed exactly once: by Close, whose result counts, or else when the
// owner goes.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  int Get() const { return fd_; }
  // False, with errno set, when close reports an error; the descriptor is gone either way.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// The file that path names once symbolic links in its last part are followed (the folders on the
// way may be links too; they are used as they are).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) ThrowErrno(errno);
    if (static_cast<size_t>(n) >= buf.size()) ThrowErrno(ENAMETOOLONG);
    const std::string target(buf.data(), static_cast<size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + target;
  }
  ThrowErrno(ELOOP);
}

// A new file beside path, created with mode (less the umask); its name is put in name.
TDescriptor CreateBeside(const std::string& path, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".new-%06x", random() & 0xFFFFFFu);
    name = path + suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return TDescriptor(fd);
    if (errno != EEXIST) ThrowErrno(errno);
  }
  ThrowErrno(EEXIST);
}

void CopyInto(const std::string& source, int fd) {
  TDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) ThrowErrno(errno);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(errno);
    if (n == 0) return;
    WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)));
  }
}

// A module file is replaced only when the updater may write it: a file without any write
// permission is refused even where the updater's rights would let it through.
void RequireWritable(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) ThrowErrno(EACCES);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) ThrowErrno(errno);
}

// Copies source over dest. Through a symbolic link the link's target is replaced. The new file is
// written beside the old one and renamed into place, so a host program that has the old module
// loaded keeps it intact, and a failed copy leaves the old one. It keeps the old file's mode (and
// its owner where the updater may set it); a new module file gets the usual mode of new files.
void ReplaceFile(const std::string& source, const std::string& dest) {
  const std::string target = FollowLinks(dest);
  struct stat old;
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) ThrowErrno(errno);
  if (exists) RequireWritable(target, old);

  std::string name;
  TDescriptor out = CreateBeside(target, exists ? (old.st_mode & 0777) : 0666, name);
  try {
    CopyInto(source, out.Get());
    if (exists) {
      // Only a privileged updater may give the file back its owner; otherwise it stays the
      // updater's, with the old mode.
      if (::fchown(out.Get(), old.st_uid, old.st_gid) != 0) (void)::fchown(out.Get(), static_cast<uid_t>(-1), old.st_gid);
      if (::fchmod(out.Get(), old.st_mode & 0777) != 0) ThrowErrno(errno);
    }
    if (::fsync(out.Get()) != 0) ThrowErrno(errno);
    if (!out.Close()) ThrowErrno(errno);
    if (::rename(name.c_str(), target.c_str()) != 0) ThrowErrno(errno);
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
}

}  // namespace

std::string TZefyListRek::DestFile() const { return FolderOf(LastPath) + Editions[static_cast<size_t>(Index)].ModuleFile; }

void TZefyList::Add(int AIndex, const std::string& ACaption, const std::string& ArefPath, const std::string& ALastPath,
                    bool AIsActual) {
  for (const auto& r : FItems) {
    if (platform::EqualsIgnoringAsciiCase(r.LastPath, ALastPath)) return;
  }
  FItems.push_back({AIndex, ACaption, ArefPath, ALastPath, AIsActual});
}

bool IsModuleCurrent(const std::string& path) {
  const IVersionInfoPtr info = CreateVersionInfo(path);
  return info && info->GetOriginalFilename() == "Dorvane.dll" && info->GetVersionNum() >= 65538;
}

std::string AddTrailingBackslash(const std::string& text) { return vesklib::IncludePathDelimiter(text); }

TRenvold_Form::TRenvold_Form(IRenvoldView& view, std::string title) : FView(view), FTitle(std::move(title)) {}

void TRenvold_Form::FindHostPrograms() {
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
    if (last_path.empty() || !IsFile(last_path)) continue;
    const std::string module = FolderOf(last_path) + Editions[i].ModuleFile;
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
    rows.push_back({text, false, static_cast<int>(i)});
  }
  FView.SetRows(rows);
  CheckOutdated();
  FView.SetNotFoundPanelVisible(FZefyLIST.Count() == 0);
}

void TRenvold_Form::CheckOutdated() {
  for (int row = 0; row < FView.RowCount(); ++row) {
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
  return !path.empty() && IsFile(AddTrailingBackslash(path) + "HLV.DLL");
}

std::string TRenvold_Form::ExtractModuleToTemp() {
  const auto module = platform::FindResource("DORVANE");
  if (!module || module->empty()) throw std::runtime_error("Brak zasobów. Program jest uszkodzony!");
  std::string temp;
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env != '\0') {
    temp = env;
  } else {
    temp = "/tmp";
  }
  struct stat st;
  if (::stat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error("Nie można uzyskać tymczasowego katalogu!");
  }
  // A private folder of our own: a shared temporary folder must not decide where the file goes.
  std::string folder = AddTrailingBackslash(temp) + "renvold-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("Nie można uzyskać tymczasowego katalogu!");
  const std::string path = folder + "/Dorvane.dll";
  TDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (fd.Get() < 0) {
    const int err = errno;
    ::rmdir(folder.c_str());
    throw std::runtime_error(std::string("Nie można utworzyć pliku ") + path + " (" + std::strerror(err) + ")");
  }
  try {
    WriteAll(fd.Get(), *module);
    if (!fd.Close()) ThrowErrno(errno);
  } catch (const std::exception& e) {
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    throw std::runtime_error(std::string("Nie można zapisać pliku ") + path + " (" + e.what() + ")");
  }
  return path;
}

void TRenvold_Form::bUpdateClick() {
  using namespace platform::mb;
  if (FView.RowCount() == 0) {
    vesklib::ShowMessageBox("Nie znaleziono programów Zefy Tarv", FTitle, kOk);
    return;
  }
  bool any = false;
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
  FErrList.Clear();
  int count = 0;
  std::string temp;
  try {
    temp = ExtractModuleToTemp();
  } catch (const std::exception& e) {
    vesklib::ShowMessageBox(e.what(), FTitle, kOk | kIconError);
    return;
  }
  for (int row = 0; row < FView.RowCount(); ++row) {
    if (!FView.RowChecked(row)) continue;
    const TZefyListRek& r = FZefyLIST[static_cast<size_t>(FView.RowRecord(row))];
    if (r.NotHLV() && IsHalvoInstalled()) {
      AddError(Format("Nie można zaktualizować e-Deklaracji w programie %s ponieważ jest zainstalowana Halvo!",
                      {r.Caption}) +
               "\nNależy zaktualizować Halvo lub ją usunąć.\n");
      continue;
    }
    try {
      ReplaceFile(temp, r.DestFile());
      FView.SetRowChecked(row, false);
      ++count;
    } catch (const std::exception& e) {
      AddError(Format("Nie można zaktualizować %s!. Wystąpił błąd zapisu pliku %s. (%s)",
                      {r.Caption, r.DestFile(), e.what()}));
    }
  }
  std::error_code ec;
  fs::remove(temp, ec);
  fs::remove(fs::path(temp).parent_path(), ec);
  if (FErrList.Count() > 0) vesklib::ShowMessageBox(FErrList.Text(), "UWAGA!", kOk | kIconWarning);
  if (FErrList.Count() == 0 || count > 0) {
    vesklib::ShowMessageBox("Zaktualizowano Zefy Tarv: " + std::to_string(count) + ".", FTitle, kOk);
  }
  FindHostPrograms();
  FillHostList();
}

/*
 * Loads shared libraries by absolute path, finds the folder of the module that holds this code,
 * and pins an already loaded library for the life of the process. A test can replace the module
 * folder through a mutex-guarded override, which ModuleFolder checks before asking the loader.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/Files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Shared by ModuleFolder and SetModuleFolderForTesting; while folder is set, the real lookup never
// runs.
struct FolderOverride {
  std::mutex mutex;
  std::optional<std::string> folder;
};

FolderOverride& Override() {
  static FolderOverride o;
  return o;
}

std::string RealModuleFolder() {
  Dl_info info{};
  // The address of a function of this module makes the loader name the file that holds it, which
  // is the library, not the host program.
  if (dladdr(reinterpret_cast<void*>(&RealModuleFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  fs::path path(info.dli_fname);
  // For the program itself the loader may report the name it was started by, which can be relative.
  if (!path.is_absolute()) path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Resolves symbolic links and dot parts as far as the path exists, so the result is the folder
  // of the real file.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return {};
  return canonical.parent_path().string();
}

}  // namespace

std::string ModuleFolder() {
  {
    FolderOverride& o = Override();
    std::lock_guard lock(o.mutex);
    if (o.folder) return *o.folder;
  }
  return RealModuleFolder();
}

void SetModuleFolderForTesting(std::optional<std::string> folder) {
  FolderOverride& o = Override();
  std::lock_guard lock(o.mutex);
  o.folder = std::move(folder);
}

// True for a missing file or a path whose folder part is not a folder, the codes the open probe in
// Load gives for an absent library.
bool IsLibraryNotFound(int code) { return code == ENOENT || code == ENOTDIR; }

bool KeepLibraryLoaded(const void* symbol) noexcept {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NOLOAD only finds a library that is loaded already; the reference it takes is never given
  // back, and RTLD_NODELETE keeps the library also past every dlclose.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& absolute_path, LibraryLoadError& error) {
  error = {};
  if (absolute_path.empty() || absolute_path.front() != '/') {
    error.code = EINVAL;
    error.text = ErrnoText(EINVAL);
    return nullptr;
  }
  // The open probe yields an errno that tells a missing or unreadable file apart, which dlopen
  // reports only as text.
  const int fd = ::open(absolute_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error.code = errno;
    error.text = ErrnoText(error.code);
    return nullptr;
  }
  ::close(fd);
  // Clears any older loader error, so the text read after a failed dlopen is this call's.
  dlerror();
  void* handle = dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    // Every dlopen failure gets ENOEXEC, so IsLibraryNotFound is false for a file that exists but
    // cannot be loaded.
    error.code = ENOEXEC;
    error.text = text != nullptr ? text : ErrnoText(ENOEXEC);
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const {
  // Cleared first, so a caller can use dlerror afterwards to tell a symbol whose value is null
  // from a missing one.
  dlerror();
  return dlsym(handle_, name);
}

}  // namespace platform

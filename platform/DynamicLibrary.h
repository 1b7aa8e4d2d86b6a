#pragma once

#include <memory>
#include <optional>
#include <string>

// Libraries loaded at run time, by absolute path only: a library is never looked up through the
// loader's search path, so nothing from the working folder or the environment is picked up.
namespace platform {

// The absolute folder of the module (the shared object, or the program when linked into it) that
// holds this code, found with dladdr; empty when it cannot be found.
std::string ModuleFolder();

// Makes ModuleFolder() answer `folder` (tests); nullopt restores the real folder.
void SetModuleFolderForTesting(std::optional<std::string> folder);

struct LibraryLoadError {
  int code = 0;      // an errno value
  std::string text;  // the system's text for it
};

// True for the codes that mean that the library is simply not there.
bool IsLibraryNotFound(int code);

// Keeps the shared library that holds `symbol`, already loaded, loaded until the process ends,
// also when the library that brought it in is unloaded: for libraries whose process-wide state is
// set up once and never torn down. False, changing nothing, when no shared library holds it.
bool KeepLibraryLoaded(const void* symbol) noexcept;

class DynamicLibrary {
 public:
  // Loads the library at an absolute path. On failure returns null and fills error: the errno of
  // opening the file (ENOENT when it does not exist), or ENOEXEC with the loader's text when the
  // file cannot be loaded as a library.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& absolute_path, LibraryLoadError& error);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol; null when the library has none of that name.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform

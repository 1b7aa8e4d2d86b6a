// The nine functions that host programs call. Each turns its C arguments into the module's own
// call and catches every failure, so that no exception ever reaches the host.
#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/xmlsec.h>

#include <atomic>
#include <cstdlib>

#include "EDeklaracje/PodpisElektronicznyUnit.h"
#include "lib/TElHTTPSClient.h"
#include "lib/UVeskLIBUtils.h"
#include "module/Dorvane.h"
#include "module/UDorvane.h"
#include "platform/DynamicLibrary.h"
#include "platform/qt/QtSession.h"

#define DORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kLongTrue = -1;
constexpr uint16_t kWordTrue = 0xFFFF;

int32_t LongBool(bool b) { return b ? kLongTrue : 0; }
uint16_t WordBool(bool b) { return b ? kWordTrue : 0; }

template <class F>
bool Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return false;
  }
}

// exit() runs the handlers registered with atexit, the module's static destructors among them,
// before the ELF destructors of the modules loaded with dlopen; dlclose runs the module's ELF
// destructor first and its atexit handlers after it. This flag, set by an atexit handler of the
// module, thus tells the ELF destructor whether the module is being unloaded or the process is
// ending. (A module linked into the program at its start is finalised at exit as at an unload;
// nothing that the unload routine frees depends on what the exit handlers destroyed before.)
std::atomic<bool> g_process_ending{false};

void NoteProcessEnd() { g_process_ending = true; }

// The XML and XML-signature libraries are set up once per process and never torn down, since the
// host or another library may use them as well. They stay loaded after the module is unloaded, so
// that their state stays whole and reachable (a module loaded again finds it set up).
void KeepXmlLibrariesLoaded() {
  for (const void* symbol : {reinterpret_cast<const void*>(&xmlInitParser), reinterpret_cast<const void*>(&xsltInit),
                             reinterpret_cast<const void*>(&exsltRegisterAll),
                             reinterpret_cast<const void*>(&xmlSecInit),
                             reinterpret_cast<const void*>(&xmlSecOpenSSLInit)}) {
    platform::KeepLibraryLoaded(symbol);
  }
}

__attribute__((constructor)) void LoadModule() {
  vesklib::InitializeSupportLibrary();
  vesklib::StopAllHTTPRequests(false);
  platform::qt::KeepQtLoaded();
  KeepXmlLibrariesLoaded();
  std::atexit(NoteProcessEnd);
}

// The module's unload routine. A transfer still under way is told to stop first. When the module
// is unloaded, it frees the module's state and unloads the external signing library, before the
// module's static objects are destroyed. When the process just ends, it frees nothing: the host
// orders its exit handlers and threads, any of which may still reach the state, and the system
// takes it all back.
__attribute__((destructor)) void UnloadModule() {
  vesklib::StopAllHTTPRequests(true);
  if (g_process_ending) return;
  platform::qt::KeepApplicationPastUnload();
  try {
    FreeModuleState();
    ResetExternalSigningLibrary();
  } catch (...) {
  }
}

}  // namespace

DORVANE_EXPORT int32_t AddXML(const char* XML, const char* Title, const char** RefId) {
  return LongBool(Guarded([&] { return AddXMLCore(XML, nullptr, 0, Title, RefId); }));
}

DORVANE_EXPORT int32_t AddXML2(const char* XML, const char* RefId, int32_t Status, const char* Title,
                               const char** RefIdOut) {
  return LongBool(Guarded([&] { return AddXMLCore(XML, RefId, Status, Title, RefIdOut); }));
}

DORVANE_EXPORT int32_t RemoveXML(const char* RefId) {
  return LongBool(Guarded([&] { return RemoveXMLCore(RefId); }));
}

DORVANE_EXPORT int32_t ShowWizard(uint32_t Reserved1, uint32_t ParentWnd, const char* XML, uint32_t,
                                  const char** RefId, const char** StatusTxt, int32_t Test) {
  return LongBool(Guarded([&] { return ShowWizardCore(Reserved1, ParentWnd, XML, RefId, StatusTxt, Test != 0); }));
}

DORVANE_EXPORT int32_t ShowWizardNew(uint32_t Reserved, uint32_t ParentWnd, int32_t Test, uint32_t SWNParam,
                                     TChangeStatusEvent OnChangeStatus) {
  return LongBool(Guarded([&] {
    return ShowWizardNewCore(Reserved, ParentWnd, Test != 0, static_cast<uint16_t>(SWNParam & 0xFFFF),
                             OnChangeStatus);
  }));
}

DORVANE_EXPORT int32_t GetStatus(const char* RefId, const char** RefIdOut, int32_t* Status, const char** StatusTxt,
                                 const char** UPO, int32_t Test, int32_t Refresh, const char** ErrorText) {
  return LongBool(Guarded(
      [&] { return GetStatusCore(RefId, RefIdOut, Status, StatusTxt, UPO, Test != 0, Refresh != 0, ErrorText); }));
}

DORVANE_EXPORT uint16_t SetEngineMode(uint32_t Mode) {
  return WordBool(Guarded([&] { return SetEngineModeCore(static_cast<uint8_t>(Mode & 0xFF)); }));
}

DORVANE_EXPORT uint16_t TestEngineMode(uint32_t Mode, uint32_t WithoutAuthData, uint32_t ParentWnd) {
  return WordBool(Guarded([&] {
    return TestEngineModeCore(static_cast<uint8_t>(Mode & 0xFF), (WithoutAuthData & 0xFF) != 0, ParentWnd);
  }));
}

DORVANE_EXPORT int32_t ExtractDaneAutoryzujace(const char* XML, const char** XMLOut, const char** AuthData) {
  return LongBool(Guarded([&] { return ExtractDaneAutoryzujaceCore(XML, XMLOut, AuthData); }));
}

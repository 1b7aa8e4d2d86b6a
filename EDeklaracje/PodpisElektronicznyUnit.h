#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EDeklaracje/UEDeklaracjeCertAndSign.h"
#include "platform/DynamicLibrary.h"

// The signer that the module uses: the certificate operations of TCustomPodpisElektroniczny and
// XAdES signing with the selected certificate. When the module is loaded, PodpisElektronicznyClass
// is bound to it.
class TPodpisElektroniczny : public TCustomPodpisElektroniczny {
 public:
  static std::shared_ptr<TCustomPodpisElektroniczny> Create();

  std::string PodpiszBase64(const std::string& Base64) override;
  std::string PodpiszXML(const std::string& XML) override;
  bool PodpiszXML(const char* XML, char* SignedXML, int32_t Size) override;

 private:
  // Draws the context's ids on first use and gives it the selected certificate and its key (again
  // when another certificate has been selected since).
  void PrepareContext(TRec& context);
};

// The optional external signing library and its export, which signs XML in place of the built-in
// signer: the XML as a zero-terminated text and the position of the selected certificate in the
// certificate list; the answer stays the library's (null counts as an empty answer).
inline constexpr const char* kExternalSigningLibrary = "TARV_Sign.dll";
using TSignXML = const char* (*)(const char* XML, int32_t CertIndex);

// Loads a library of the module's own folder by its absolute path. A library that is not there
// gives null silently; any other failure shows an error box and gives null.
std::unique_ptr<platform::DynamicLibrary> LoadLibraryReporting(const std::string& FileName);

// A new random identifier: 16 random bytes as 32 lower-case hex digits in groups of 8, 4, 4, 4
// and 12 joined by "-".
std::string NewElementId();

// Unloads the external library and forgets its export: a step of the module's unload routine,
// which runs before the module's static objects are destroyed (and tests).
void ResetExternalSigningLibrary();

#include "EDeklaracje/PodpisElektronicznyUnit.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "EDeklaracje/UXAdESSignature.h"
#include "lib/UVeskLIBUtils.h"
#include "platform/MessageBox.h"

TPodpisElektronicznyClass PodpisElektronicznyClass = &TCustomPodpisElektroniczny::Create;

namespace {

// Binds the signer class while the module is loaded. Every user of the class reference links this
// unit in, and with it this binding.
const bool kSignerClassBound = (PodpisElektronicznyClass = &TPodpisElektroniczny::Create, true);

// The module's external signing library: loaded at the first signing call that finds it, kept for
// the module's life and unloaded by the module's unload routine (ResetExternalSigningLibrary). It
// has no destructor that exit handlers would run: unloading the library from there could take the
// module itself away while its own exit handler still runs. Used on the host's thread only.
struct ExternalSigner {
  std::unique_ptr<platform::DynamicLibrary> library;
  TSignXML SignXML = nullptr;
};

ExternalSigner* g_external = nullptr;

ExternalSigner& External() {
  if (g_external == nullptr) g_external = new ExternalSigner;
  return *g_external;
}

// While no library is held, every signing call tries again.
void LoadExternalSigningLibrary() {
  ExternalSigner& ext = External();
  if (ext.library) return;
  try {
    auto library = LoadLibraryReporting(kExternalSigningLibrary);
    if (!library) return;
    ext.SignXML = reinterpret_cast<TSignXML>(library->Symbol("SignXML"));
    ext.library = std::move(library);
  } catch (...) {
    ext.SignXML = nullptr;
    ext.library.reset();
  }
}

std::string ToHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::unique_ptr<platform::DynamicLibrary> LoadLibraryReporting(const std::string& FileName) {
  const std::string folder = platform::ModuleFolder();
  if (folder.empty()) return nullptr;
  const std::string path = folder + "/" + FileName;
  platform::LibraryLoadError error;
  auto library = platform::DynamicLibrary::Load(path, error);
  if (library || platform::IsLibraryNotFound(error.code)) return library;
  vesklib::ShowMessageBox("Wystąpił błąd nr " + std::to_string(error.code) + " w otwarciu biblioteki: \"" + path +
                              "\" o treści: \"" + error.text + "\"",
                          "UWAGA!", platform::mb::kOk | platform::mb::kIconError);
  return nullptr;
}

std::string NewElementId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Brak liczb losowych do identyfikatorów podpisu.");
    }
    got += static_cast<size_t>(n);
  }
  const std::string hex = ToHex(bytes, sizeof bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

void ResetExternalSigningLibrary() { delete std::exchange(g_external, nullptr); }

std::shared_ptr<TCustomPodpisElektroniczny> TPodpisElektroniczny::Create() {
  return std::make_shared<TPodpisElektroniczny>();
}

void TPodpisElektroniczny::PrepareContext(TRec& context) {
  for (std::string* id : {&context.Dokument_0, &context.Signature_0, &context.SignedProperties_0, &context.SignedInfo_0,
                          &context.KeyInfo_0}) {
    if (id->empty()) *id = "ID-" + NewElementId();
  }
  const platform::X509CertificatePtr& cert = Certyfikat();
  if (!cert) throw std::runtime_error("Nie wybrano certyfikatu do podpisania.");
  if (context.Certificate && context.Certificate->Sha256Digest() == cert->Sha256Digest()) return;
  context.Certificate.reset();
  context.Key.reset();
  if (!cert->HasRsaKey()) {
    throw std::runtime_error("Certyfikat ma klucz innego rodzaju niż RSA; podpis wymaga klucza RSA.");
  }
  if (!cert->PrivateKeyExists()) throw std::runtime_error("Magazyn nie zawiera klucza prywatnego certyfikatu.");
  std::string error;
  platform::PrivateKey key = platform::LoadPrivateKey(cert->Entry(), error);
  if (!key) throw std::runtime_error(error);
  if (!cert->MatchesPrivateKey(key)) throw std::runtime_error("Klucz prywatny nie należy do certyfikatu.");
  context.Certificate = cert;
  context.Key = std::move(key);
}

std::string TPodpisElektroniczny::PodpiszXML(const std::string& XML) {
  LoadExternalSigningLibrary();
  if (TSignXML sign = External().SignXML) {
    try {
      const char* answer = sign(XML.c_str(), GetListaCertyfikatowIndex());
      return answer != nullptr ? std::string(answer) : std::string();
    } catch (...) {
      // The library failed on this document: the built-in signer signs it.
    }
  }
  PrepareContext(RXML);
  return SignXmlAsXAdES(XML, RXML);
}

std::string TPodpisElektroniczny::PodpiszBase64(const std::string& Base64) {
  // The library is loaded here too, but binary data are always signed by the built-in signer.
  LoadExternalSigningLibrary();
  PrepareContext(RBase64);
  return "\xEF\xBB\xBF" + SignBinaryAsXAdES(Base64, RBase64);
}

bool TPodpisElektroniczny::PodpiszXML(const char* XML, char* SignedXML, int32_t Size) {
  try {
    const std::string signed_xml = PodpiszXML(std::string(XML != nullptr ? XML : ""));
    const size_t needed = signed_xml.size() + 1;
    if (Size < 0 || SignedXML == nullptr || static_cast<size_t>(Size) < needed) {
      FLastErrorText = "Bufor na podpisany dokument jest za mały: potrzeba " + std::to_string(needed) +
                       " bajtów, jest " + std::to_string(Size < 0 ? 0 : Size) + ".";
      return false;
    }
    std::memcpy(SignedXML, signed_xml.c_str(), needed);
    return true;
  } catch (const std::exception& e) {
    FLastErrorText = e.what();
  } catch (...) {
    FLastErrorText = "Nieznany błąd podpisu.";
  }
  return false;
}

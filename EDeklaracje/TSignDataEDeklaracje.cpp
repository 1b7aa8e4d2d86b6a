/*
 * Signs one declaration with the certificate the user chose from the list, through the FPodpisEl
 * signer. Sign checks CertIndex and the text, then passes the certificate's store position to the
 * signer. It signs either the ZIP form as Base64 or the XML text, and turns an empty result or an
 * exception into a signing error in FLastError.
 */
#include "EDeklaracje/TSignDataEDeklaracje.h"

#include <stdexcept>

#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "EDeklaracje/UZipForm.h"

namespace {

std::string SigningFailed(const std::string& friendly_name, const std::string& reason) {
  return "(" + friendly_name + ") Wystąpił błąd podczas podpisywania dokumentu (" + reason + ")";
}

}  // namespace

IErrorPtr SignerLastError(const TSignDataEDeklaracje& signer) { return signer.LastError(); }

bool TSignDataEDeklaracje::Sign(const std::string& DataToBeSigned, bool ZIP, std::string& SignedData) {
  SignedData.clear();
  bool result = false;
  // These checks run before the try block, so misuse raises out of Sign instead of becoming
  // LastError.
  if (FCertIndex < 0 || FCertIndex >= CertificateCount()) {
    throw std::logic_error("CertIndex \"" + std::to_string(FCertIndex) + "\" poza zakresem.");
  }
  if (DataToBeSigned.empty()) throw std::logic_error("Pusty tekst do podpisania");
  // The signer is given the certificate's own Index, not the list line.
  FPodpisEl->SetListaCertyfikatowIndex(GetCertificates(FCertIndex).Index());
  try {
    if (ZIP) {
      SignedData = FPodpisEl->PodpiszBase64(ZipData(DataToBeSigned));
    } else {
      // The text form hands back the whole signed document, however large, so a short
      // declaration never fails for lack of room in a buffer sized from its length.
      SignedData = FPodpisEl->PodpiszXML(DataToBeSigned);
    }
    result = !SignedData.empty();
    if (!result) {
      // The reason is the signer's last error text, since an empty result carries no exception.
      FLastError = MakeError(kErrorSigning, SigningFailed(FPodpisEl->FriendlyName(), FPodpisEl->GetLastErrorText()));
    }
  } catch (const std::exception& e) {
    std::string name;
    // FriendlyName is read under its own catch, so a failure there still leaves the signing error,
    // with an empty name.
    try {
      name = FPodpisEl->FriendlyName();
    } catch (...) {
    }
    SignedData.clear();
    FLastError = MakeError(kErrorSigning, SigningFailed(name, e.what()));
    result = false;
  }
  return result;
}

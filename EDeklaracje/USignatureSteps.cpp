#include "EDeklaracje/UEDeklaracjeComponents.h"

IErrorPtr SignerLastError(const TSignDataEDeklaracje&) { return nullptr; }

// The certificate steps. Signing with a certificate is not built yet: these steps report failure
// and prepare nothing, so no declaration is ever sent without its signature.

bool SignWithCertificate(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                         TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

bool SignZipWithCertificate(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                            TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

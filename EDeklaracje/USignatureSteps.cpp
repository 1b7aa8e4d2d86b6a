#include "EDeklaracje/UEDeklaracjeComponents.h"

IErrorPtr SignerLastError(const TSignDataEDeklaracje&) { return nullptr; }

// The signing steps of each send kind. They are not built yet: every step reports failure and
// prepares nothing, so no declaration is ever sent without its signature or its block.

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

bool InsertDaneAutoryzujace(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                            TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

bool InsertDaneAutoryzujaceVAP(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                               TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

bool WrapPodpisDaneAutoryzujace(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                                TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

bool WrapPodpisDaneAutoryzujaceZip(const std::string&, std::string& SignedData, const vesklib::TStringList&,
                                   TSignDataEDeklaracje*, TSignatureType) {
  SignedData.clear();
  return false;
}

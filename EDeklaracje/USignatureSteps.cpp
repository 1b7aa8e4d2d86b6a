#include <stdexcept>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "EDeklaracje/UEDeklaracjeComponents.h"

// The certificate steps: the declaration, or its ZIP form, signed as XAdES with the chosen
// certificate.

namespace {

TSignDataEDeklaracje& RequireSigner(TSignDataEDeklaracje* SignData) {
  if (SignData == nullptr) throw std::logic_error("Assertion failure");
  return *SignData;
}

}  // namespace

bool SignWithCertificate(const std::string& XML, std::string& SignedData, const vesklib::TStringList&,
                         TSignDataEDeklaracje* SignData, TSignatureType) {
  return RequireSigner(SignData).Sign(XML, false, SignedData);
}

bool SignZipWithCertificate(const std::string& XML, std::string& SignedData, const vesklib::TStringList&,
                            TSignDataEDeklaracje* SignData, TSignatureType) {
  return RequireSigner(SignData).Sign(XML, true, SignedData);
}

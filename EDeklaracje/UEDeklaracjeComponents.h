#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "EDeklaracje/UPodpisElektronicznyIntf.h"
#include "lib/TStringList.h"

// The send kinds of a declaration and the tables they index, the error object, and the text
// helpers of the gateway client.

// The kind decides the signing step, whether a certificate is needed, whether the declaration
// travels as ZIP, and the service with its operations.
enum class TSignatureType : uint8_t {
  stCert_EDEK = 0,
  stPIT_EDEK = 1,
  stMPO_EDEK = 2,
  stCert_UBD = 3,
  stPIT_UBD = 4,
  stMPO_UBD = 5,
  stCertZ_UBD = 6,
  stPITZ_UBD = 7,
};

inline constexpr size_t kSignatureTypeCount = 8;

inline constexpr size_t Ord(TSignatureType t) { return static_cast<size_t>(t); }

// Every kind, in ordinal order.
inline constexpr std::array<TSignatureType, kSignatureTypeCount> kAllSignatureTypes = {
    TSignatureType::stCert_EDEK, TSignatureType::stPIT_EDEK, TSignatureType::stMPO_EDEK,
    TSignatureType::stCert_UBD,  TSignatureType::stPIT_UBD,  TSignatureType::stMPO_UBD,
    TSignatureType::stCertZ_UBD, TSignatureType::stPITZ_UBD};

// The kinds that are signed with a certificate chosen by the user.
inline constexpr bool NeedsCertificate(TSignatureType t) {
  return t == TSignatureType::stCert_EDEK || t == TSignatureType::stCert_UBD || t == TSignatureType::stCertZ_UBD;
}

// The kinds that travel as a one-entry ZIP archive.
inline constexpr bool TravelsAsZip(TSignatureType t) {
  return t == TSignatureType::stCertZ_UBD || t == TSignatureType::stPITZ_UBD;
}

// The kinds sent to the document service (SOAP 1.2); the others go to the gateway service.
inline constexpr bool UsesDocumentService(TSignatureType t) {
  return t == TSignatureType::stCert_UBD || t == TSignatureType::stPIT_UBD || t == TSignatureType::stCertZ_UBD ||
         t == TSignatureType::stPITZ_UBD;
}

const char* SignatureTypeName(TSignatureType t);

struct TSignatureTypeNodeName {
  const char* old;
  const char* actual;
};

struct TSignatureFieldsName {
  const char* old;
  const char* actual;
};

// The qualified name of each kind's authorization-data element; empty where no element selects it.
extern const std::array<TSignatureTypeNodeName, kSignatureTypeCount> SignatureTypeNodeNames;
// The field names of that element, as comma lists: as the host writes them (old) and as the
// personal-data steps write them (actual).
extern const std::array<TSignatureFieldsName, kSignatureTypeCount> SignatureFieldsNames;

// The comma list split into its names.
std::vector<std::string> SplitFieldNames(std::string_view list);

class TSignDataEDeklaracje;

// The error that the signer's last operation left; null when it left none.
IErrorPtr SignerLastError(const TSignDataEDeklaracje& signer);

// A signing step: fills SignedData (cleared on entry) with what will be sent, from the
// declaration's XML (UTF-8, without its authorization-data element) and its authorization fields;
// SignData is the signer with the chosen certificate, absent for the authorization-data steps.
using TSignatureHandler = bool (*)(const std::string& XML, std::string& SignedData,
                                   const vesklib::TStringList& SigData, TSignDataEDeklaracje* SignData,
                                   TSignatureType SignatureType);

extern const std::array<TSignatureHandler, kSignatureTypeCount> SignatureHandlers;

bool SignWithCertificate(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                         TSignDataEDeklaracje* SignData, TSignatureType SignatureType);
bool SignZipWithCertificate(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                            TSignDataEDeklaracje* SignData, TSignatureType SignatureType);
bool InsertDaneAutoryzujace(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                            TSignDataEDeklaracje* SignData, TSignatureType SignatureType);
bool InsertDaneAutoryzujaceVAP(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                               TSignDataEDeklaracje* SignData, TSignatureType SignatureType);
bool WrapPodpisDaneAutoryzujace(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                                TSignDataEDeklaracje* SignData, TSignatureType SignatureType);
bool WrapPodpisDaneAutoryzujaceZip(const std::string& XML, std::string& SignedData,
                                   const vesklib::TStringList& SigData, TSignDataEDeklaracje* SignData,
                                   TSignatureType SignatureType);

// The one implementation of IError; nothing changes it after construction.
class TError final : public IError {
 public:
  TError(int32_t AID, std::string AText) : FId(AID), FText(std::move(AText)) {}
  int32_t GetId() const override { return FId; }
  std::string GetText() const override { return FText; }
  int32_t Id() const { return FId; }
  const std::string& Text() const { return FText; }

 private:
  const int32_t FId;
  const std::string FText;
};

inline IErrorPtr MakeError(int32_t id, std::string text) { return std::make_shared<TError>(id, std::move(text)); }

// The ids of TError. Errors of a send round are told apart by id and text; the wizard offers to
// try again after a single error of kErrorConnectionWithoutReason.
inline constexpr int32_t kErrorUnexpected = 0;               // a send thread's own failure, outside any request
inline constexpr int32_t kErrorSigning = 1;                  // signing with the chosen certificate failed
inline constexpr int32_t kErrorConnectionWithReason = 2;     // a gateway request failed; the text quotes why
inline constexpr int32_t kErrorConnectionWithoutReason = 3;  // a gateway request failed without a reason
inline constexpr int32_t kErrorGatewayAnswer = 4;            // an answer left the declaration without its number or UPO

// The bytes decoded as UTF-8: every malformed sequence becomes U+FFFD.
std::string Utf8ToText(std::string_view bytes);

// The text without its leading characters U+0000 to U+0020 and U+00A0.
std::string TrimLeadingBlanks(std::string_view text);

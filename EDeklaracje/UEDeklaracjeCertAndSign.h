#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EDeklaracje/UPodpisElektronicznyIntf.h"
#include "lib/TElX509CertificateValidator.h"
#include "platform/CertStorage.h"

using platform::TSBStorageAccessType;
using platform::TSBStorageType;

// One store entry of the signer's store list: a system store name tagged with the kind of store
// and the location it stands for.
struct TStringObject {
  std::string S;
  int32_t Index = 0;  // position of the name in the enumeration that produced it
  TSBStorageAccessType AccessType = TSBStorageAccessType::atCurrentUser;
  TSBStorageType StorageType = TSBStorageType::stSystem;
};

// One listed certificate: where it was found and what its validation gave. The digest identifies
// the certificate, so that a selection never takes a different one from a changed store.
struct TListaCertyfikatowObject {
  int32_t iMagazyn = 0;  // index of the store entry
  int32_t iCert = 0;     // position in that store when it was listed
  vesklib::TSBCertificateValidityReasons FValidityReason;
  vesklib::TSBCertificateValidity FValidityResult = vesklib::TSBCertificateValidity::cvOk;
  std::string FSha256;
};

// One signing context: the ids of the signature document's elements, drawn on first use and kept
// for the signer's life, and the certificate and private key it signs with.
struct TRec {
  std::string Dokument_0;
  std::string Signature_0;
  std::string SignedProperties_0;
  std::string SignedInfo_0;
  std::string KeyInfo_0;
  platform::X509CertificatePtr Certificate;
  platform::PrivateKey Key;

  void Clear();
};

// The caption notes of a validation: the validity note, then one note per reason in flag order.
std::string ValidityNotes(vesklib::TSBCertificateValidity validity,
                          const vesklib::TSBCertificateValidityReasons& reasons);

// The address rule and the alternative-name rule of the descriptions, on 8-bit text.
std::string AddressRule(std::string_view text);
std::string AlternativeNameRule(std::string_view text);

// Splits a comma list as a string list's comma text does: commas and blanks separate names, and
// a name that holds either is written in double quotes ("" stands for one quote inside).
std::vector<std::string> SplitCommaText(std::string_view text);

// The signer object: the store list, the certificate list built from a comma list of store names,
// the selection and the texts about the selected certificate. Its signing operations do nothing
// here (empty text, false); the derived signer signs.
class TCustomPodpisElektroniczny : public IPodpisElektroniczny {
 public:
  // The virtual constructor that the signer class reference calls.
  static std::shared_ptr<TCustomPodpisElektroniczny> Create();

  TCustomPodpisElektroniczny();
  ~TCustomPodpisElektroniczny() override;
  TCustomPodpisElektroniczny(const TCustomPodpisElektroniczny&) = delete;
  TCustomPodpisElektroniczny& operator=(const TCustomPodpisElektroniczny&) = delete;

  void SetListaCertyfikatowIndex(int32_t Value) override;
  int32_t GetListaCertyfikatowIndex() override { return FListaCertyfikatowIndex; }
  std::string GetMagazynCertyfikatow(int32_t index) override;
  std::string GetNazwaCertyfikatu(int32_t index) override;
  int32_t MagazynyCertyfikatowCount() override { return static_cast<int32_t>(FListaMagazynowCertyfikatow.size()); }
  std::string GetListaMagazynCertyfikatowName() override { return FListaMagazynowCertyfikatowName; }
  void SetListaMagazynCertyfikatowName(const std::string& Value) override;
  int32_t CertyfikatyCount() override { return static_cast<int32_t>(FListaCertyfikatow.size()); }
  std::string getIssuerCM() override;
  std::string getSubject() override;
  std::string getIssuer() override;
  std::string getIssuerName() override;
  bool sprKluczPrywatny() override;
  std::time_t sprDateFrom() override;
  std::time_t sprDateTo() override;
  bool isQualified() override;
  std::string FriendlyName() override;
  std::string PodpiszBase64(const std::string& Base64) override;
  std::string PodpiszXML(const std::string& XML) override;
  bool PodpiszXML(const char* XML, char* SignedXML, int32_t Size) override;
  std::string GetLastErrorText() override { return FLastErrorText; }

  // The selected certificate; null when none.
  const platform::X509CertificatePtr& Certyfikat() const { return FWybranyCertyfikat; }

  // The entries as they stand (tests, diagnostics).
  const TStringObject& StoreEntry(int32_t index) const {
    return FListaMagazynowCertyfikatow.at(static_cast<size_t>(index)).object;
  }
  const TListaCertyfikatowObject& CertificateEntry(int32_t index) const {
    return FListaCertyfikatow.at(static_cast<size_t>(index)).object;
  }

 protected:
  // Empties both signing contexts.
  void ClearSigningContexts();

  TRec RXML;
  TRec RBase64;
  std::string FLastErrorText;

 private:
  template <class T>
  struct Line {
    std::string caption;
    T object;
  };

  void BuildStoreList();

  std::vector<Line<TStringObject>> FListaMagazynowCertyfikatow;
  std::string FListaMagazynowCertyfikatowName;
  std::vector<Line<TListaCertyfikatowObject>> FListaCertyfikatow;
  int32_t FListaCertyfikatowIndex = -1;
  std::unique_ptr<platform::SystemCertStorage> FMagazynCertyfikatow_;
  platform::X509CertificatePtr FWybranyCertyfikat;
};

// The class the module creates signers of: a function that creates one. It is
// TCustomPodpisElektroniczny::Create until the signing unit binds its own class when the module
// is loaded.
using TPodpisElektronicznyClass = std::shared_ptr<TCustomPodpisElektroniczny> (*)();
extern TPodpisElektronicznyClass PodpisElektronicznyClass;

#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "lib/TStringList.h"
#include "platform/Service.h"

// The temporary id of a declaration added at local time t while the list holds count declarations:
// "?", the date as yyMMdd, a blank, the time as hhmmss, and count + 1.
std::string MakeTemporaryId(std::time_t t, int32_t count);

// True for an id that begins with "?", the mark of a temporary id (a host may hand one in too).
bool IsTemporaryId(std::string_view id);

// True for a reference number from the host or the gateway: an id that is neither empty nor
// temporary.
bool IsReferenceNumber(std::string_view id);

// The state of a declaration, derived from its status, its sending flag and its signed data.
// The order matters: states are compared.
enum class TXMLDataState { ds_ToSign, ds_Signed, ds_WhenSending, ds_DataExpect, ds_SentAccept, ds_IsNotAccept };

// One declaration handed over by the host. Texts handed back to the host point into these
// fields, so a field's storage changes only when the field itself is rewritten.
class TXMLData {
 public:
  explicit TXMLData(std::string ARefId = {}) : FRefId(std::move(ARefId)) {}
  virtual ~TXMLData() = default;
  TXMLData(const TXMLData&) = delete;
  TXMLData& operator=(const TXMLData&) = delete;

  TXMLDataState State() const;

  // Runs the signing step of the declaration's kind with the signer (null when no declaration of
  // the run needs a certificate); the declaration's error becomes the signer's.
  bool SignData(TSignDataEDeklaracje* ASignData);

  std::string SignedDataAsBase64() const;

  // True for a declaration that still carries its temporary id as its reference number.
  bool IsTempID() const;

  std::string FTitle;        // UTF-8 from the host, unchanged
  std::string FXML;          // trimmed, without the authorization-data element
  std::string FSignedData;   // what goes to the gateway; empty until signed
  std::string FUPO;          // the whole answer of the last status query, bytes as received
  int32_t FStatus = 0;
  std::string FStatusTxt;    // in the system's 8-bit code page
  std::string FRefIdTemp;
  std::string FRefId;
  TSignatureType FSignatureType = TSignatureType::stCert_EDEK;
  vesklib::TStringList FSigData;  // authorization fields, name=value
  IErrorPtr FLastError;
  bool FWhenSending = false;
};

using TXMLDataPtr = std::shared_ptr<TXMLData>;

// The module's ordered list of declarations. It holds each declaration through a shared pointer,
// so a send thread that still works on a declaration keeps it alive when the host removes it.
class TXMLDataList {
 public:
  TXMLDataList() = default;
  ~TXMLDataList() { Clear(); }
  TXMLDataList(const TXMLDataList&) = delete;
  TXMLDataList& operator=(const TXMLDataList&) = delete;

  int32_t Add(TXMLDataPtr AXMLData);
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TXMLData* GetItems(int32_t index) const { return FList.at(static_cast<size_t>(index)).get(); }
  TXMLDataPtr Item(int32_t index) const { return FList.at(static_cast<size_t>(index)); }
  // The 0-based position of the declaration, or -1.
  int32_t IndexOf(const TXMLData* data) const;

  // The first declaration whose reference number or temporary id equals ARefId (bytes), or null.
  TXMLData* GetXMLDataByRefId(const std::string& ARefId) const;
  // Takes that declaration out of the list; null when there is none.
  TXMLDataPtr Remove(const std::string& ARefId);
  void Clear();
  // Changes whenever a declaration is added or taken out, so that a walk over the list that may
  // let the host in between (its callback may add or remove) knows when to start again.
  uint64_t Generation() const { return FGeneration; }

  // Signs every declaration that still needs signing, in list order, with one signer for the run;
  // the picker is shown first when a declaration needs a certificate and none is chosen. Stops at
  // the first failure, whose error LastError then holds (this run's error only). Misuse inside a
  // signing step (see TSignDataEDeklaracje::Sign) raises std::logic_error.
  bool SignAll();

  int32_t CertIndex() const { return FCertIndex; }
  void SetCertIndex(int32_t index) { FCertIndex = index; }
  // Forgets the chosen certificate with its name and issuer.
  void ForgetCertificate() {
    FCertIndex = -1;
    FCertName.clear();
    FIssuer.clear();
  }
  // Puts a certificate choice in place as SignAll leaves it: for a copy of the list.
  void SetCertificate(int32_t index, std::string name, std::string issuer) {
    FCertIndex = index;
    FCertName = std::move(name);
    FIssuer = std::move(issuer);
  }
  const std::string& CertName() const { return FCertName; }
  const std::string& Issuer() const { return FIssuer; }
  IErrorPtr LastError() const { return FLastError; }

 private:
  size_t Find(const std::string& ARefId) const;

  std::vector<TXMLDataPtr> FList;
  uint64_t FGeneration = 0;
  int32_t FCertIndex = -1;
  IErrorPtr FLastError;
  std::string FCertName;
  std::string FIssuer;
};

// Shows the certificate picker for the signer over the active window; true when the user chose a
// certificate, whose line is then the signer's CertIndex. Window thread.
using TCertificatePicker = std::function<bool(TSignDataEDeklaracje& signer)>;
// The picker that SignAll shows: none at first (nothing is signed with a certificate); the wizard
// installs the Qt picker for its session when none is installed, and tests install their own with a
// ServiceRestorer.
platform::InstalledService<TCertificatePicker>& CertificatePickerService();

// True for a declaration in ds_ToSign or ds_Signed.
bool NeedsSigning(const TXMLData& data);

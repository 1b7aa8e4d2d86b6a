/*
 * Implements the declaration record and the module's list of declarations: temporary ids, the
 * state derived from status, sending flag and signed data, signing of one declaration, and the
 * list's lookups and batch signing. A declaration is signed through a handler table indexed by its
 * signature kind. SignAll builds one signer for the whole run, and only when a declaration still
 * needing signing also needs a certificate. It shows the certificate picker only when no
 * certificate was chosen before, then signs in list order and stops at the first failure. Every
 * add and removal bumps the list's generation.
 */
#include "module/UXMLData.h"

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "module/UCertificatePicker.h"
#include "module/UDorvaneText.h"

#include <utility>

namespace {
// The authorization-data steps fail only when the declaration has no place for their block.
constexpr const char* kNoPlaceForAuthorizationData =
    "Nie można umieścić danych autoryzujących w deklaracji: nie znaleziono znacznika końcowego "
    "elementu Deklaracja.";
constexpr const char* kSigningFailed = "Wystąpił błąd podczas podpisywania dokumentu.";

constexpr char kTemporaryIdMark = '?';
}  // namespace

// The time is read as local time through localtime_r. The suffix is count + 1, so with four
// declarations already in the list the id ends in 5.
std::string MakeTemporaryId(std::time_t t, int32_t count) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%y%m%d %H%M%S", &tm);
  return kTemporaryIdMark + std::string(buf) + std::to_string(count + 1);
}

bool IsTemporaryId(std::string_view id) { return !id.empty() && id.front() == kTemporaryIdMark; }

bool IsReferenceNumber(std::string_view id) { return !id.empty() && !IsTemporaryId(id); }

// Worked cases: status 0 with empty signed data gives ds_ToSign, and 150 gives ds_WhenSending.
// Statuses 102 and 350 give ds_DataExpect, and 250 gives ds_SentAccept. Statuses 1 to 99, 199,
// 299, and 399 or more match no range and fall through to ds_IsNotAccept.
TXMLDataState TXMLData::State() const {
  if (FStatus <= 0) {
    if (FWhenSending) return TXMLDataState::ds_WhenSending;
    return FSignedData.empty() ? TXMLDataState::ds_ToSign : TXMLDataState::ds_Signed;
  }
  if (FStatus >= 100 && FStatus <= 198 && FStatus != 102) return TXMLDataState::ds_WhenSending;
  if (FStatus >= 200 && FStatus <= 298) return TXMLDataState::ds_SentAccept;
  if (FStatus == 102 || (FStatus >= 300 && FStatus <= 398)) return TXMLDataState::ds_DataExpect;
  return TXMLDataState::ds_IsNotAccept;
}

bool TXMLData::SignData(TSignDataEDeklaracje* ASignData) {
  const TSignatureHandler handler = SignatureHandlers[Ord(FSignatureType)];
  // A kind without a handler fails at once and leaves the signed data and the error as they were.
  if (handler == nullptr) return false;
  FSignedData.clear();
  const bool ok = handler(FXML, FSignedData, FSigData, ASignData, FSignatureType);
  // Without a signer the previous error is dropped even on success; with one, the error is
  // whatever the signer reports.
  FLastError = ASignData != nullptr ? SignerLastError(*ASignData) : nullptr;
  if (!ok) {
    // A declaration whose step failed is not signed, whatever the step left behind.
    FSignedData.clear();
    // The signer's own error takes precedence; otherwise the text depends on whether the kind
    // needs a certificate.
    if (!FLastError) {
      FLastError =
          MakeError(kErrorSigning, NeedsCertificate(FSignatureType) ? kSigningFailed : kNoPlaceForAuthorizationData);
    }
  }
  return ok;
}

std::string TXMLData::SignedDataAsBase64() const { return Base64Encode(FSignedData); }

bool TXMLData::IsTempID() const { return !FRefId.empty() && FRefId == FRefIdTemp; }

bool NeedsSigning(const TXMLData& data) {
  const TXMLDataState s = data.State();
  return s == TXMLDataState::ds_ToSign || s == TXMLDataState::ds_Signed;
}

int32_t TXMLDataList::Add(TXMLDataPtr AXMLData) {
  FList.push_back(std::move(AXMLData));
  ++FGeneration;
  return static_cast<int32_t>(FList.size() - 1);
}

int32_t TXMLDataList::IndexOf(const TXMLData* data) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i].get() == data) return static_cast<int32_t>(i);
  }
  return -1;
}

// Linear search; the first declaration matching either its reference number or its temporary id
// wins. size() is the not-found value, which callers test with a less-than comparison.
size_t TXMLDataList::Find(const std::string& ARefId) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i]->FRefId == ARefId || FList[i]->FRefIdTemp == ARefId) return i;
  }
  return FList.size();
}

TXMLData* TXMLDataList::GetXMLDataByRefId(const std::string& ARefId) const {
  const size_t i = Find(ARefId);
  return i < FList.size() ? FList[i].get() : nullptr;
}

TXMLDataPtr TXMLDataList::Remove(const std::string& ARefId) {
  const size_t i = Find(ARefId);
  if (i >= FList.size()) return nullptr;
  // The shared pointer is copied before the erase, so the caller receives the declaration alive
  // whatever else still holds it.
  TXMLDataPtr taken = FList[i];
  FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
  ++FGeneration;
  return taken;
}

void TXMLDataList::Clear() {
  while (!FList.empty()) FList.pop_back();  // last to first
  // The generation changes even when the list was already empty.
  ++FGeneration;
}

namespace {

TCertificatePicker& Picker() {
  // Function-local static, set to the Qt picker on first use. SetCertificatePicker swaps it and
  // returns the one that was in place, so a caller can put that one back.
  static TCertificatePicker picker = ShowQtCertificatePicker;
  return picker;
}

}  // namespace

TCertificatePicker SetCertificatePicker(TCertificatePicker picker) { return std::exchange(Picker(), std::move(picker)); }

bool TXMLDataList::SignAll() {
  // The box after a failed run shows this run's error only.
  FLastError = nullptr;
  bool result = true;
  std::unique_ptr<TSignDataEDeklaracje> signer;
  // The signer is created only for the first declaration that both needs signing and needs a
  // certificate; otherwise every signing step gets null.
  for (const auto& d : FList) {
    if (NeedsSigning(*d) && NeedsCertificate(d->FSignatureType)) {
      signer = std::make_unique<TSignDataEDeklaracje>();
      break;
    }
  }
  if (signer && FCertIndex == -1) {
    // An empty picker or a refusal ends the run before any declaration is signed, and LastError
    // stays null.
    if (Picker() && Picker()(*signer)) {
      FCertIndex = signer->CertIndex();
      TCert& chosen = signer->GetCertificates(FCertIndex);
      FCertName = chosen.NameFull();
      FIssuer = chosen.IssuerFull();
    } else {
      result = false;
    }
  } else if (signer) {
    // A certificate chosen in an earlier run serves this one too.
    signer->SetCertIndex(FCertIndex);
  }
  if (!result) return false;
  for (const auto& d : FList) {
    if (!NeedsSigning(*d)) continue;
    // Declarations signed before the failing one keep their signed data.
    if (!d->SignData(signer.get())) {
      FLastError = d->FLastError;
      return false;
    }
  }
  return true;
}

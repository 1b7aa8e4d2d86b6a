/*
 * Implements the signer behind the certificate list. It enumerates certificate stores, lists the
 * signing-capable certificates of the chosen stores with validity notes, and reads the details of
 * one selected certificate. The constructor fills the store list. SetListaMagazynCertyfikatowName
 * then opens each named store entry and drops entries that fail to open. For every certificate
 * that can sign, it validates it and records its store position, certificate position and SHA-256
 * digest. SetListaCertyfikatowIndex reuses or reopens the chosen line's store and checks the
 * digest before setting FWybranyCertyfikat, which the getters read and treat as absent when null.
 */
#include "EDeklaracje/UEDeklaracjeCertAndSign.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "platform/TextCase.h"
#include "platform/Utf.h"

namespace {

using platform::SystemCertStorage;
using platform::X509Certificate;

// Three kinds times six locations, so every available store name enters the store list 18 times.
constexpr TSBStorageType kListedStorageTypes[] = {TSBStorageType::stSystem, TSBStorageType::stRegistry,
                                                  TSBStorageType::stMemory};
constexpr TSBStorageAccessType kListedAccessTypes[] = {TSBStorageAccessType::atCurrentUser,
                                                       TSBStorageAccessType::atCurrentUserGroupPolicy,
                                                       TSBStorageAccessType::atLocalMachine,
                                                       TSBStorageAccessType::atLocalMachineEnterprise,
                                                       TSBStorageAccessType::atLocalMachineGroupPolicy,
                                                       TSBStorageAccessType::atUsers};

// Indexed by the validity value; the first entry adds no note.
constexpr const char* kValidityNotes[] = {
    "",
    " >>>(SelfSigned - podpis własny)",
    " >>>(Invalid - nieważny)",
    " >>>(Storage error - błąd przechowywania)",
    " >>>(Chain unvalidated - niewłaściwy łańcuch)",
};

// One note per reason position, sized by kValidityReasonCount so the loop in ValidityNotes stays
// in range.
constexpr const char* kReasonNotes[vesklib::kValidityReasonCount] = {
    "[BadData - Błąd danych]",
    "[Revoked - Odwołany]",
    "[NotYetValid - Jeszcze nie jest ważny]",
    "[Expired - Przedawniony]",
    "[InvalidSignature - ValidityReason]",
    "[UnknownCA - Nieznany dostawca certyfikatu]",
    "[CAUnauthorized - Nieautoryzowany dostawca certyfikatu]",
    "[CRLNotVerified - Ważność podpisu CRL nie może by sprawdzona]",
    "[OCSPNotVerified - Brak odpowiedzi lub potwierdzenia OCSP]",
    "[IdentityMismatch - Niedopasowanie tożsamości]",
    "[NoKeyUsage - Brak klucza]",
    "[Blocked - Zablokowany]",
};

// Raw attribute and extension bytes are read as 8-bit text in ISO-8859-1, which gives one
// character for every byte.
std::string Latin1ToText(std::string_view bytes) {
  // The reserve is only a lower bound, because a byte from 0x80 up takes two UTF-8 bytes.
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) platform::AppendUtf8(out, c);
  return out;
}

// Lines end in CR LF, which TextToLines splits back into memo lines.
void AddLine(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += value;
  out += "\r\n";
}

// The subject or issuer description of a certificate.
std::string Describe(const X509Certificate& cert, bool subject) {
  const platform::TName name = subject ? cert.SubjectName() : cert.IssuerName();
  auto raw = [&](std::string_view oid) { return subject ? cert.SubjectRdnValue(oid) : cert.IssuerRdnValue(oid); };
  // The personal attributes of a subject are UTF-8; everything else is 8-bit text.
  auto personal = [&](const std::string& bytes) { return subject ? Utf8ToText(bytes) : Latin1ToText(bytes); };

  std::string out;
  // Labels are in display order; the pointers stay valid because name lives until Describe
  // returns.
  const std::pair<const char*, const std::string*> parsed[] = {
      {"Kraj = ", &name.Country},
      {"Województwo = ", &name.StateOrProvince},
      {"Miasto = ", &name.Locality},
      {"Organizacja = ", &name.Organization},
      {"Jednostka organizacyjna = ", &name.OrganizationUnit},
      {"Nazwa powszechna = ", &name.CommonName},
      {"e-mail = ", &name.EMailAddress},
  };
  for (const auto& [label, value] : parsed) {
    if (!value->empty()) AddLine(out, label, *value);
  }
  // Absent or empty raw attributes add no line. The address first goes through AddressRule to drop
  // its control bytes.
  if (auto v = raw("2.5.4.16"); v && !v->empty()) AddLine(out, "Adres = ", Latin1ToText(AddressRule(*v)));
  if (auto v = raw("2.5.4.1"); v && !v->empty()) AddLine(out, "Pseudonim = ", personal(*v));
  if (auto v = raw("2.5.4.42"); v && !v->empty()) AddLine(out, "Imię = ", personal(*v));
  if (auto v = raw("2.5.4.4"); v && !v->empty()) AddLine(out, "Nazwisko = ", personal(*v));
  if (auto v = raw("2.5.4.5"); v && !v->empty()) AddLine(out, "Numer seryjny = ", Latin1ToText(*v));
  // AlternativeNameRule keeps only the text after the last control byte, so an extension that ends
  // in one adds no line.
  const std::string alt = AlternativeNameRule(subject ? cert.SubjectAltNameValue() : cert.IssuerAltNameValue());
  if (!alt.empty()) AddLine(out, "Alternatywna nazwa = ", Latin1ToText(alt));
  return out;
}

// The caption of a listed certificate, before its notes.
std::string CertificateCaption(const X509Certificate& cert) {
  // Tries the friendly name first, then the subject's common name, then its organization, which
  // may itself be empty.
  if (!cert.FriendlyName().empty()) return cert.FriendlyName();
  const platform::TName subject = cert.SubjectName();
  return !subject.CommonName.empty() ? subject.CommonName : subject.Organization;
}

// Kind, location and name must all match for an open store to serve an entry.
bool SameStore(const SystemCertStorage& store, const TStringObject& entry) {
  return store.StorageType() == entry.StorageType && store.AccessType() == entry.AccessType && store.Name() == entry.S;
}

// The position must exist and hold a certificate with the listed digest; a store whose contents
// changed since the listing fails this.
bool HoldsListed(const SystemCertStorage& store, const TListaCertyfikatowObject& item) {
  return item.iCert >= 0 && static_cast<size_t>(item.iCert) < store.Count() &&
         store.Certificates(static_cast<size_t>(item.iCert))->Sha256Digest() == item.FSha256;
}

}  // namespace

void TRec::Clear() {
  Dokument_0.clear();
  Signature_0.clear();
  SignedProperties_0.clear();
  SignedInfo_0.clear();
  KeyInfo_0.clear();
  Certificate.reset();
  Key.reset();
}

std::string ValidityNotes(vesklib::TSBCertificateValidity validity,
                          const vesklib::TSBCertificateValidityReasons& reasons) {
  // Example: validity 2 with only reason 3 set gives " >>>(Invalid - nieważny)[Expired -
  // Przedawniony]". Reasons follow in position order.
  std::string notes = kValidityNotes[static_cast<size_t>(validity)];
  for (int i = 0; i < vesklib::kValidityReasonCount; ++i) {
    if (reasons.Contains(static_cast<vesklib::TSBCertificateValidityReason>(i))) notes += kReasonNotes[i];
  }
  return notes;
}

std::string AddressRule(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Example: bytes '0','X',12,15,'Y' give "X, Y". The '0' falls in the first two positions and
    // is dropped, and 12 followed by 15 becomes a comma.
    if (c == 12 && i + 1 < text.size() && text[i + 1] == 15) {
      out += ", ";
      ++i;
    } else if (c < 32 || (i < 2 && (c == '0' || c == '#'))) {
      continue;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string AlternativeNameRule(std::string_view text) {
  // Empty text or "0" gives nothing. Otherwise each control byte restarts the collection, so
  // "a\x01bc" gives "bc".
  if (text.empty() || text == "0") return {};
  std::string collected;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) < 32) {
      collected.clear();
    } else {
      collected += ch;
    }
  }
  return collected;
}

// Example: My, "A ""B""", gives My, A "B" and an empty name. Quotes allow blanks, a doubled quote
// is one quote, and a trailing comma adds an empty name. Empty or all-blank text gives no names.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> names;
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && blank(text[p])) ++p;
  while (p < n) {
    std::string name;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            name += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        name += text[p++];
      }
    } else {
      while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != ',') name += text[p++];
    }
    names.push_back(std::move(name));
    while (p < n && blank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      if (p + 1 == n) names.emplace_back();
      do {
        ++p;
      } while (p < n && blank(text[p]));
    }
  }
  return names;
}

std::shared_ptr<TCustomPodpisElektroniczny> TCustomPodpisElektroniczny::Create() {
  return std::make_shared<TCustomPodpisElektroniczny>();
}

// Only the store list is built here; the certificate list stays empty until
// SetListaMagazynCertyfikatowName.
TCustomPodpisElektroniczny::TCustomPodpisElektroniczny() { BuildStoreList(); }

TCustomPodpisElektroniczny::~TCustomPodpisElektroniczny() { ClearSigningContexts(); }

void TCustomPodpisElektroniczny::ClearSigningContexts() {
  RXML.Clear();
  RBase64.Clear();
}

// Every store name of the current user, once for each kind of store and location it may stand for.
void TCustomPodpisElektroniczny::BuildStoreList() {
  for (TSBStorageType type : kListedStorageTypes) {
    for (TSBStorageAccessType access : kListedAccessTypes) {
      // The store names are fetched again for each kind and location; the position i is taken
      // within this call's result.
      const std::vector<std::string> names = SystemCertStorage::GetAvailableStores();
      for (size_t i = 0; i < names.size(); ++i) {
        std::string caption = SystemCertStorage::GetStoreFriendlyName(names[i]);
        if (caption.empty()) caption = names[i];
        FListaMagazynowCertyfikatow.push_back({std::move(caption), {names[i], static_cast<int32_t>(i), access, type}});
      }
    }
  }
}

std::string TCustomPodpisElektroniczny::GetMagazynCertyfikatow(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FListaMagazynowCertyfikatow.size()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return FListaMagazynowCertyfikatow[static_cast<size_t>(index)].caption;
}

std::string TCustomPodpisElektroniczny::GetNazwaCertyfikatu(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FListaCertyfikatow.size()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return FListaCertyfikatow[static_cast<size_t>(index)].caption;
}

void TCustomPodpisElektroniczny::SetListaMagazynCertyfikatowName(const std::string& Value) {
  FListaMagazynowCertyfikatowName = Value;
  // The index goes to -1 so that a later selection of any valid position is not skipped as equal
  // to the old one.
  FListaCertyfikatow.clear();
  FListaCertyfikatowIndex = -1;
  const std::vector<std::string> names = SplitCommaText(Value);
  auto named = [&](const std::string& s) {
    // An empty Value, giving no names, accepts every store. Otherwise names are compared to each
    // entry's store name, ignoring ASCII case.
    return names.empty() || std::any_of(names.begin(), names.end(),
                                        [&](const std::string& n) { return platform::EqualsIgnoringAsciiCase(n, s); });
  };
  // One reading of the trust stores serves every certificate of this listing.
  vesklib::TElX509CertificateValidator validator;
  validator.InitializeWinStorages();
  const auto now = std::chrono::system_clock::now();

  for (size_t i = 0; i < FListaMagazynowCertyfikatow.size();) {
    const TStringObject& entry = FListaMagazynowCertyfikatow[i].object;
    if (!named(entry.S)) {
      ++i;
      continue;
    }
    std::unique_ptr<SystemCertStorage> store;
    try {
      store = std::make_unique<SystemCertStorage>(entry.StorageType, entry.AccessType, entry.S);
    } catch (const platform::CertStorageError&) {
      // A store that does not open leaves the store list; the next entry moves into its place.
      FListaMagazynowCertyfikatow.erase(FListaMagazynowCertyfikatow.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    for (size_t j = 0; j < store->Count(); ++j) {
      const X509Certificate& cert = *store->Certificates(j);
      // Certificates that cannot sign get no line, so list positions differ from store positions.
      if (!cert.CanSign()) continue;
      TListaCertyfikatowObject item;
      // iMagazyn stays correct through later erasures, which only happen at positions after i.
      item.iMagazyn = static_cast<int32_t>(i);
      item.iCert = static_cast<int32_t>(j);
      // All certificates are checked against the same moment, now.
      validator.Validate(cert.Der(), now, item.FValidityResult, item.FValidityReason);
      // The digest lets SetListaCertyfikatowIndex detect a store whose contents moved since this
      // listing.
      item.FSha256 = cert.Sha256Digest();
      std::string caption = CertificateCaption(cert) + ValidityNotes(item.FValidityResult, item.FValidityReason);
      FListaCertyfikatow.push_back({std::move(caption), std::move(item)});
    }
    ++i;
  }
}

void TCustomPodpisElektroniczny::SetListaCertyfikatowIndex(int32_t Value) {
  // Repeated reads of the same position, as each TCert property makes, keep the open store and the
  // selection.
  if (Value == FListaCertyfikatowIndex) return;
  FListaCertyfikatowIndex = Value;
  // Cleared before the bounds check, so an outside position leaves no selection, and the getters
  // give empty, 0 or false.
  FWybranyCertyfikat.reset();
  if (Value < 0 || static_cast<size_t>(Value) >= FListaCertyfikatow.size()) return;

  const auto& line = FListaCertyfikatow[static_cast<size_t>(Value)];
  // at throws std::out_of_range if the line's store index lies outside the store list.
  const TStringObject& entry = FListaMagazynowCertyfikatow.at(static_cast<size_t>(line.object.iMagazyn)).object;
  // An open store of another entry is dropped, so at most one store stays open.
  if (FMagazynCertyfikatow_ && !SameStore(*FMagazynCertyfikatow_, entry)) FMagazynCertyfikatow_.reset();
  // A store kept open from before the list was rebuilt may be older than the list: open it anew.
  if (FMagazynCertyfikatow_ && !HoldsListed(*FMagazynCertyfikatow_, line.object)) FMagazynCertyfikatow_.reset();
  if (!FMagazynCertyfikatow_) {
    FMagazynCertyfikatow_ = std::make_unique<SystemCertStorage>(entry.StorageType, entry.AccessType, entry.S);
  }
  // Even a freshly opened store can fail this check when a certificate was added or removed since
  // the listing.
  if (!HoldsListed(*FMagazynCertyfikatow_, line.object)) {
    throw std::runtime_error("Certyfikat \"" + line.caption + "\" nie znajduje się już w magazynie \"" + entry.S +
                             "\" na swoim miejscu; lista certyfikatów jest nieaktualna.");
  }
  FWybranyCertyfikat = FMagazynCertyfikatow_->Certificates(static_cast<size_t>(line.object.iCert));
}

std::string TCustomPodpisElektroniczny::getIssuerCM() {
  return FWybranyCertyfikat ? FWybranyCertyfikat->IssuerName().CommonName : std::string();
}

std::string TCustomPodpisElektroniczny::getSubject() {
  return FWybranyCertyfikat ? Describe(*FWybranyCertyfikat, true) : std::string();
}

std::string TCustomPodpisElektroniczny::getIssuer() {
  return FWybranyCertyfikat ? Describe(*FWybranyCertyfikat, false) : std::string();
}

// An issuer with an empty common name gives its organization, which may be empty too.
std::string TCustomPodpisElektroniczny::getIssuerName() {
  if (!FWybranyCertyfikat) return {};
  const platform::TName issuer = FWybranyCertyfikat->IssuerName();
  return !issuer.CommonName.empty() ? issuer.CommonName : issuer.Organization;
}

bool TCustomPodpisElektroniczny::sprKluczPrywatny() {
  return FWybranyCertyfikat && FWybranyCertyfikat->PrivateKeyExists();
}

std::time_t TCustomPodpisElektroniczny::sprDateFrom() {
  return FWybranyCertyfikat ? FWybranyCertyfikat->ValidFrom() : 0;
}

std::time_t TCustomPodpisElektroniczny::sprDateTo() { return FWybranyCertyfikat ? FWybranyCertyfikat->ValidTo() : 0; }

bool TCustomPodpisElektroniczny::isQualified() {
  if (!FWybranyCertyfikat) return false;
  // A critical certificate policies extension alone makes the certificate count as qualified.
  if (FWybranyCertyfikat->CertificatePoliciesCritical()) return true;
  // The qcStatements identifier 1.3.6.1.5.5.7.1.3 without its first byte.
  static const std::string kQcStatements("\x06\x01\x05\x05\x07\x01\x03", 7);
  // A substring search, so the identifier matches anywhere within an extension's OID bytes.
  for (const std::string& oid : FWybranyCertyfikat->OtherExtensionOids()) {
    if (oid.find(kQcStatements) != std::string::npos) return true;
  }
  return false;
}

std::string TCustomPodpisElektroniczny::FriendlyName() {
  return FWybranyCertyfikat ? FWybranyCertyfikat->FriendlyName() : std::string();
}

std::string TCustomPodpisElektroniczny::PodpiszBase64(const std::string&) { return {}; }
std::string TCustomPodpisElektroniczny::PodpiszXML(const std::string&) { return {}; }
bool TCustomPodpisElektroniczny::PodpiszXML(const char*, char*, int32_t) { return false; }

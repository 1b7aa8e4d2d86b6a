/*
 * Decides whether a received document is accepted and, if so, which declaration it carries.
 * CheckDocument decodes the Base64 text and picks one of three paths by operation. The signed path
 * asks the XadesVerifier and then expects an XML document or a ZIP archive. The unsigned path
 * checks the declaration's one authorization block. The wrapper path checks its personal data and
 * MD5 digest before the carried bytes. Each path stops at its first failed check with a gateway
 * status and a detail. On acceptance the outcome holds the declaration text, and CheckDocument
 * adds the decoded payload.
 */
#include "tools/gateway-sim/DocumentChecks.h"

#include <functional>
#include <vector>

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/XmlUtil.h"
#include "tools/gateway-sim/ZipReader.h"

namespace gatewaysim {

namespace {

// Gateway statuses of a failed check.
constexpr int kBadSignature = 403;
constexpr int kNotProcessable = 408;
constexpr int kWrongElements = 409;
constexpr int kBadAuthorizationData = 414;
constexpr int kUnpackedTooLarge = 445;
constexpr int kBadZip = 448;

// The path of the signature-definitions namespace; its host is the client's setting.
constexpr const char* kPodpisPath = "/Repozytorium/Definicje/Podpis/";
constexpr const char* kZipEntryName = "XMLZ.XML";

// Builds a rejected outcome whose payload and declaration stay empty here.
CheckOutcome Reject(int status, std::string detail) {
  CheckOutcome r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

// True only for exactly `length` ASCII digits. Callers that pass s.size() test for digits of any
// length, and an empty text passes that test too, hence the separate emptiness checks.
bool AllDigits(std::string_view s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Optional minus, digits, optionally a point and more digits.
bool IsDecimal(std::string_view s, bool fraction_allowed) {
  // For example, "-12.50" loses its minus and splits into "12" and "50". "12." and ".5" fail on an
  // empty part, and a lone "-" fails on an empty whole part.
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const size_t point = s.find('.');
  if (point != std::string_view::npos && !fraction_allowed) return false;
  const std::string_view whole = s.substr(0, point);
  // With no point the fraction is "0", so a whole number such as "7" passes the fraction checks.
  const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : s.substr(point + 1);
  return AllDigits(whole, whole.size()) && !whole.empty() && AllDigits(fraction, fraction.size()) && !fraction.empty();
}

bool IsDate(std::string_view s) {
  // Checks the shape yyyy-mm-dd as digits and hyphens, not the ranges of month or day.
  return s.size() == 10 && AllDigits(s.substr(0, 4), 4) && s[4] == '-' && AllDigits(s.substr(5, 2), 2) &&
         s[7] == '-' && AllDigits(s.substr(8, 2), 2);
}

bool InPodpisNamespace(const xmlNode* node) { return IsHttpUriWithPath(NamespaceOf(node), kPodpisPath); }

// The value of the block's field, empty when it is missing.
std::string Field(const xmlNode* block, const char* name) {
  // Looks for the field among the block's children, in the block's own namespace. A field that has
  // element children counts as missing.
  xmlNode* field = FindChild(block, name, NamespaceOf(block).c_str());
  return field != nullptr && !HasElementChildren(field) ? TextOf(field) : std::string();
}

struct FieldRule {
  const char* name;
  std::function<bool(std::string_view)> valid;
};

// Each field present and well formed; the first one that is not is named.
std::string CheckFields(const xmlNode* block, const std::vector<FieldRule>& rules) {
  for (const auto& rule : rules) {
    const std::string value = Field(block, rule.name);
    // Rules are checked in the order given, so the first missing or malformed field is the one
    // reported.
    if (value.empty()) return std::string("no ") + rule.name;
    if (!rule.valid(value)) return std::string("malformed ") + rule.name;
  }
  return {};
}

// The personal authorization data: the PESEL or the NIP, the first name, surname, birth date and
// amount.
std::string CheckPersonalData(const xmlNode* block) {
  const std::string pesel = Field(block, "PESEL");
  const std::string nip = Field(block, "NIP");
  // Either number is enough, but one that is present must have its full length in digits: 11 for
  // PESEL and 10 for NIP.
  if (pesel.empty() && nip.empty()) return "neither PESEL nor NIP";
  if (!pesel.empty() && !AllDigits(pesel, 11)) return "malformed PESEL";
  if (!nip.empty() && !AllDigits(nip, 10)) return "malformed NIP";
  const auto any = [](std::string_view) { return true; };
  return CheckFields(block, {{"ImiePierwsze", any},
                             {"Nazwisko", any},
                             {"DataUrodzenia", IsDate},
                             {"Kwota", [](std::string_view v) { return IsDecimal(v, true); }}});
}

std::string CheckVatData(const xmlNode* block) {
  // Both amounts must be whole numbers, optionally negative.
  const auto whole = [](std::string_view v) { return IsDecimal(v, false); };
  return CheckFields(block, {{"NumerIdentyfikacyjny", [](std::string_view v) { return AllDigits(v, 10); }},
                             {"PodstawaObliczeniaPodatku", whole},
                             {"KwotaPodatku", whole}});
}

CheckOutcome WellFormed(std::string declaration, std::string what) {
  // The text is parsed only to test it; the text, not the tree, becomes the declaration.
  if (!ParseXml(declaration)) return Reject(kNotProcessable, what + " is not well-formed XML");
  CheckOutcome ok;
  ok.declaration = std::move(declaration);
  return ok;
}

CheckOutcome Unzip(std::string_view archive, const std::string& what) {
  // The archive must hold the entry named kZipEntryName, unpacking to at most kMaxUnpackedSize
  // bytes. Exceeding that gets kUnpackedTooLarge, and any other ZIP error gets kBadZip.
  ZipEntryResult entry = ReadSingleZipEntry(archive, kZipEntryName, kMaxUnpackedSize);
  if (!entry.ok) return Reject(entry.too_large ? kUnpackedTooLarge : kBadZip, what + ": " + entry.error);
  return WellFormed(std::move(entry.data), "the ZIP entry");
}

CheckOutcome CheckSigned(std::string_view data, const XadesVerifier& verifier, bool zip) {
  SignedContent signed_content = verifier.Verify(data);
  // A rejection by the verifier passes through with its own status and detail.
  if (signed_content.status != 0) return Reject(signed_content.status, signed_content.detail);
  // The signed object's kind must match the operation: binary content for the ZIP operation and
  // XML otherwise. The status of a mismatch depends on which kind was expected.
  if (zip != signed_content.binary) {
    return zip ? Reject(kBadZip, "the signed object is not the ZIP form")
               : Reject(kWrongElements, "the signed object is not an XML document");
  }
  return zip ? Unzip(signed_content.content, "the signed archive") : WellFormed(signed_content.content, "the signed document");
}

// A declaration with one authorization block, personal or VAT, among the children of its root.
CheckOutcome CheckUnsignedDeclaration(std::string_view data) {
  XmlDocPtr doc = ParseXml(data);
  if (!doc) return Reject(kNotProcessable, "the declaration is not well-formed XML");
  std::vector<xmlNode*> blocks;
  // Only direct children of the root count, and only when IsHttpUriWithPath accepts their
  // namespace for kPodpisPath.
  for (xmlNode* child : ElementChildren(xmlDocGetRootElement(doc.get()))) {
    const std::string name = reinterpret_cast<const char*>(child->name);
    if ((name == "DaneAutoryzujace" || name == "DaneAutoryzujaceVAP") && InPodpisNamespace(child)) {
      blocks.push_back(child);
    }
  }
  // Both zero blocks and two or more blocks get kWrongElements.
  if (blocks.size() != 1) return Reject(kWrongElements, "not exactly one authorization block in the declaration");
  const bool vat = std::string_view(reinterpret_cast<const char*>(blocks[0]->name)) == "DaneAutoryzujaceVAP";
  if (std::string problem = vat ? CheckVatData(blocks[0]) : CheckPersonalData(blocks[0]); !problem.empty()) {
    return Reject(kBadAuthorizationData, problem);
  }
  CheckOutcome ok;
  ok.declaration = std::string(data);
  return ok;
}

// The PodpisDaneAutoryzujace wrapper: its personal data, "MD5" as digest function, the MD5 of the
// carried bytes, and the carried declaration (or its ZIP form).
CheckOutcome CheckWrapper(std::string_view data, bool zip) {
  XmlDocPtr doc = ParseXml(data);
  if (!doc) return Reject(kNotProcessable, "the wrapper is not well-formed XML");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (std::string_view(reinterpret_cast<const char*>(root->name)) != "PodpisDaneAutoryzujace" ||
      !InPodpisNamespace(root)) {
    return Reject(kWrongElements, "the document is not a PodpisDaneAutoryzujace wrapper");
  }
  // The wrapper's root holds the personal data itself, and that data is checked before the digest
  // fields.
  if (std::string problem = CheckPersonalData(root); !problem.empty()) return Reject(kBadAuthorizationData, problem);
  if (Field(root, "FunkcjaSkrotu") != "MD5") return Reject(kWrongElements, "the digest function is not MD5");
  const std::string digest = Field(root, "SkrotDokumentu");
  const std::string carried = Field(root, "Dokument");
  if (digest.empty() || carried.empty()) return Reject(kWrongElements, "no SkrotDokumentu or Dokument");
  const auto bytes = Base64Decode(carried);
  if (!bytes) return Reject(kNotProcessable, "Dokument is not valid Base64");
  // The MD5 is taken over the decoded bytes, not the Base64 text. Md5Hex gives upper-case digits,
  // so lower-casing both sides accepts a digest written in either case.
  if (AsciiLower(Md5Hex(*bytes)) != AsciiLower(digest)) return Reject(kBadSignature, "SkrotDokumentu does not match");
  // The carried bytes are unzipped or parsed only after the digest matches.
  return zip ? Unzip(*bytes, "the carried archive") : WellFormed(*bytes, "the carried declaration");
}

}  // namespace

CheckOutcome CheckDocument(Operation operation, std::string_view document, const XadesVerifier& verifier) {
  const auto data = Base64Decode(document);
  if (!data) return Reject(kNotProcessable, "the document is not valid Base64");
  // A text that decodes to no bytes, such as an empty or all-white-space text, is refused before
  // any path runs.
  if (data->empty()) return Reject(kNotProcessable, "the document is empty");
  CheckOutcome outcome;
  switch (operation) {
    case Operation::sendDocument:
    case Operation::WyslijDokumentPytanie: outcome = CheckSigned(*data, verifier, false); break;
    case Operation::WyslijDokumentZbiorczyPytanie: outcome = CheckSigned(*data, verifier, true); break;
    case Operation::sendUnsignDocument: outcome = CheckUnsignedDeclaration(*data); break;
    case Operation::WyslijNiepodpisanyDokument: outcome = CheckWrapper(*data, false); break;
    case Operation::WyslijNiepodpisanyDokumentZbiorczyPytanie: outcome = CheckWrapper(*data, true); break;
    case Operation::requestUPO:
    // Status queries return at once, so their outcome has no payload.
    case Operation::PobierzUpoPytanie: return Reject(kWrongElements, "a status query carries no document");
  }
  // The payload is set on accepted and rejected outcomes of the send operations alike.
  outcome.payload = *data;
  return outcome;
}

}  // namespace gatewaysim

/*
 * Fills the tables that a send kind's ordinal indexes (the authorization element's name, its field
 * lists and the signing step) and adds the kind names and the text helpers. Each table holds
 * kSignatureTypeCount entries in enum order, so a kind added to the enum needs an entry at the
 * same position in all three tables and in the name list.
 */
#include "EDeklaracje/UEDeklaracjeComponents.h"

#include "platform/Utf.h"

// The certificate kinds have empty names because no authorization element selects them.
const std::array<TSignatureTypeNodeName, kSignatureTypeCount> SignatureTypeNodeNames = {{
    {"", ""},
    {"podp:DaneAutoryzujace", "podp:DaneAutoryzujace"},
    {"podpis:DaneAutoryzujaceVAP", "podpis:DaneAutoryzujaceVAP"},
    {"", ""},
    {"podp:DaneAutoryzujace", "podp:DaneAutoryzujace"},
    {"podpis:DaneAutoryzujaceVAP", "podpis:DaneAutoryzujaceVAP"},
    {"", ""},
    {"podp:DaneAutoryzujace", "podp:DaneAutoryzujace"},
}};

namespace {
constexpr const char* kPitFieldsOld =
    "podp:PESEL,podp:NIP,podp:ImiePierwsze,podp:Nazwisko,podp:DataUrodzenia,podp:Kwota";
constexpr const char* kPitFieldsPlain = "PESEL,NIP,ImiePierwsze,Nazwisko,DataUrodzenia,Kwota";
constexpr const char* kVatFieldsOld =
    "podpis:NumerIdentyfikacyjny,podpis:PodstawaObliczeniaPodatku,podpis:KwotaPodatku";
constexpr const char* kVatFieldsPlain = "NumerIdentyfikacyjny,PodstawaObliczeniaPodatku,KwotaPodatku";
}  // namespace

// The EDEK kinds keep the prefixed list on both sides; the UBD kinds' personal-data steps write
// the plain names.
const std::array<TSignatureFieldsName, kSignatureTypeCount> SignatureFieldsNames = {{
    {"", ""},
    {kPitFieldsOld, kPitFieldsOld},
    {kVatFieldsOld, kVatFieldsOld},
    {"", ""},
    {kPitFieldsOld, kPitFieldsPlain},
    {kVatFieldsOld, kVatFieldsPlain},
    {"", ""},
    {kPitFieldsOld, kPitFieldsPlain},
}};

// The certificate kinds get the certificate steps, the ZIP kind the ZIP form; the other kinds
// insert or wrap the authorization data.
const std::array<TSignatureHandler, kSignatureTypeCount> SignatureHandlers = {{
    SignWithCertificate,
    InsertDaneAutoryzujace,
    InsertDaneAutoryzujaceVAP,
    SignWithCertificate,
    WrapPodpisDaneAutoryzujace,
    InsertDaneAutoryzujaceVAP,
    SignZipWithCertificate,
    WrapPodpisDaneAutoryzujaceZip,
}};

const char* SignatureTypeName(TSignatureType t) {
  static constexpr const char* names[kSignatureTypeCount] = {
      "stCert_EDEK", "stPIT_EDEK", "stMPO_EDEK", "stCert_UBD", "stPIT_UBD", "stMPO_UBD", "stCertZ_UBD", "stPITZ_UBD"};
  // The modulo keeps a stray ordinal inside the array, so ordinal 9 gives "stPIT_EDEK".
  return names[Ord(t) % kSignatureTypeCount];
}

// Every comma splits, so "a,,b" gives "a", "" and "b", and a trailing comma adds a final empty
// name.
std::vector<std::string> SplitFieldNames(std::string_view list) {
  std::vector<std::string> names;
  if (list.empty()) return names;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    names.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::string Utf8ToText(std::string_view bytes) { return platform::SanitizeUtf8(bytes); }

std::string TrimLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Covers every control byte and the blank.
    if (c <= 0x20) {
      ++i;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      i += 2;  // U+00A0, no-break space
    } else {
      break;
    }
  }
  return std::string(text.substr(i));
}

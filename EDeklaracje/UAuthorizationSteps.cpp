// The signing steps of the authorization-data kinds: the personal block and the VAT block written
// into the declaration, and the PodpisDaneAutoryzujace wrapper carried around it (plain or as ZIP).
#include <stdexcept>

#include "EDeklaracje/UAmountText.h"
#include "EDeklaracje/UEDeklaracjeComponents.h"
#include "lib/UModuleSettings.h"
#include "EDeklaracje/UElementText.h"
#include "EDeklaracje/UZipForm.h"
#include "lib/UBase64.h"

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Fills one field of a block: a value goes right after the field's first start tag, an empty value
// removes the field.
void SetElementValue(std::string& block, const std::string& name, const std::string& value) {
  // A field with no value is removed from the block instead of being left empty.
  if (value.empty()) {
    block = RemoveElement(name, block);
    return;
  }
  // The value goes right after the '>' of the first start tag, so "<Kwota></Kwota>" becomes
  // "<Kwota>12.00</Kwota>". A field with no start tag leaves the block unchanged.
  const size_t at = FindStartTag(block, name);
  if (at == std::string::npos) return;
  const size_t gt = block.find('>', at);
  if (gt != std::string::npos) block.insert(gt + 1, value);
}

std::string EmptyBlock(const std::string& element, const std::string& ns_attribute,
                       const std::vector<std::string>& fields) {
  // The block's namespace attribute takes the namespace from the module settings.
  std::string block = "<" + element + " " + ns_attribute + "=\"" + module_settings::PodpisNamespace() + "\">";
  for (const auto& f : fields) block += "<" + f + "></" + f + ">";
  return block + "</" + element + ">";
}

// The personal fields with their rules: no NIP beside a PESEL, and an amount of two decimals
// ("0" when absent). Names are matched without their prefix.
void FillPersonalFields(std::string& block, TSignatureType kind, const vesklib::TStringList& SigData) {
  // names and keys are paired by position, so the two lists must be the same length and in the
  // same order.
  const auto names = SplitFieldNames(SignatureFieldsNames[Ord(kind)].actual);
  const auto keys = SplitFieldNames(SignatureFieldsNames[Ord(kind)].old);
  std::string pesel;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // With no ':' in the name, find gives npos and npos+1 is 0, so the whole name is used.
    const std::string plain = name.substr(name.find(':') + 1);
    std::string value = SigData.Value(keys[i]);
    if (plain == "PESEL") {
      pesel = value;
    } else if (plain == "NIP") {
      // PESEL must come before NIP in the field list for the NIP to be dropped.
      if (!pesel.empty()) value.clear();
    } else if (plain == "Kwota") {
      value = value.empty() ? "0" : value;
      // "0" stands in for an absent amount, then "12.5" becomes "12.50". Text with a comma, such
      // as "12,5", is no number and stays as written.
      value = RewriteAmount(value, 2);
    }
    SetElementValue(block, name, value);
  }
}

// The end tag of the root element: found by its name Deklaracja, in the letter case and with the
// prefix the text uses.
std::optional<std::string> RootEndTag(const std::string& xml) {
  const size_t at = FindTagName(xml, "Deklaracja");
  if (at == std::string::npos) return std::nullopt;
  // The ten bytes of the name are copied from the text, keeping its letter case. Walking back to
  // '<' collects any prefix, so "<ns:Deklaracja …" gives "</ns:Deklaracja>". Text with no '<'
  // before the name gives no tag.
  std::string tag = xml.substr(at, 10) + ">";
  for (size_t k = at; k > 0; --k) {
    const char c = xml[k - 1];
    if (c == '<') return "</" + tag;
    tag.insert(tag.begin(), c);
  }
  return std::nullopt;
}

bool InsertBefore(const std::string& xml, const std::string& end_tag, const std::string& block,
                  std::string& SignedData) {
  // The block goes in before the first occurrence of the end tag; without one, SignedData stays
  // empty and the result is false.
  const size_t at = xml.find(end_tag);
  if (at == std::string::npos) return false;
  SignedData = xml.substr(0, at) + block + xml.substr(at);
  return true;
}

void RequireFields(const vesklib::TStringList* SigData) {
  if (SigData == nullptr) throw std::logic_error("Assertion failure");
}

// The bytes the wrapper carries: the declaration behind an XML declaration, unless it has one.
std::string CarriedText(const std::string& xml) {
  std::string_view body(xml);
  // A UTF-8 byte order mark is removed first, so it never ends up before a prepended declaration.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  // "<?xml" must be followed by white space, so "<?xml-stylesheet" does not count as a
  // declaration. "<Deklaracja>" gets the UTF-8 declaration put in front of it.
  if (body.substr(0, 5) == "<?xml" && body.size() > 5 &&
      (body[5] == ' ' || body[5] == '\t' || body[5] == '\r' || body[5] == '\n')) {
    return std::string(body);
  }
  return kXmlDeclaration + std::string(body);
}

bool Wrap(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData, TSignatureType kind,
          bool zip) {
  const std::string carried = CarriedText(XML);
  std::string wrapper = std::string(kXmlDeclaration) + "<PodpisDaneAutoryzujace xmlns=\"" +
                        module_settings::PodpisNamespace() + "\" xmlns:etd=\"" +
                        module_settings::DefinicjeTypyNamespace() +
                        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  // The wrapper's fields come from the actual names of the kind passed in, which differs between
  // the plain and the ZIP wrapper.
  for (const auto& f : SplitFieldNames(SignatureFieldsNames[Ord(kind)].actual)) wrapper += "<" + f + "></" + f + ">";
  wrapper += "<FunkcjaSkrotu>MD5</FunkcjaSkrotu><SkrotDokumentu></SkrotDokumentu><Dokument></Dokument>"
             "</PodpisDaneAutoryzujace>";
  FillPersonalFields(wrapper, kind, SigData);
  std::string document, digest;
  if (zip) {
    // In the ZIP form, ZipAndDigest gives both the document and the digest. In the plain form, the
    // digest is the MD5 hex of exactly the carried bytes that are Base64-encoded.
    document = ZipAndDigest(carried, true, digest);
  } else {
    document = Base64Encode(carried);
    digest = Md5Hex(carried);
  }
  SetElementValue(wrapper, "Dokument", document);
  SetElementValue(wrapper, "SkrotDokumentu", digest);
  SignedData = std::move(wrapper);
  return true;
}

}  // namespace

bool InsertDaneAutoryzujace(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                            TSignDataEDeklaracje*, TSignatureType) {
  RequireFields(&SigData);
  SignedData.clear();
  // The kind is fixed here; the signer and kind arguments are ignored.
  constexpr TSignatureType kind = TSignatureType::stPIT_EDEK;
  std::string block = EmptyBlock(SignatureTypeNodeNames[Ord(kind)].old, "xmlns:podp",
                                 SplitFieldNames(SignatureFieldsNames[Ord(kind)].actual));
  FillPersonalFields(block, kind, SigData);
  const auto end_tag = RootEndTag(XML);
  return end_tag && InsertBefore(XML, *end_tag, block, SignedData);
}

bool InsertDaneAutoryzujaceVAP(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                               TSignDataEDeklaracje*, TSignatureType) {
  RequireFields(&SigData);
  SignedData.clear();
  constexpr TSignatureType kind = TSignatureType::stMPO_EDEK;  // both VAT kinds share these names
  const auto names = SplitFieldNames(SignatureFieldsNames[Ord(kind)].old);
  std::string block = EmptyBlock(SignatureTypeNodeNames[Ord(kind)].old, "xmlns:podpis", names);
  for (const auto& name : names) {
    std::string value = SigData.Value(name);
    // Every VAT field except the identification number is rounded to whole units, so "1234.5"
    // becomes "1235".
    if (name != "podpis:NumerIdentyfikacyjny") value = RewriteAmount(value, 0);
    SetElementValue(block, name, value);
  }
  // Only an unprefixed "</Deklaracja>" is matched, unlike the personal block's RootEndTag lookup.
  return InsertBefore(XML, "</Deklaracja>", block, SignedData);
}

bool WrapPodpisDaneAutoryzujace(const std::string& XML, std::string& SignedData, const vesklib::TStringList& SigData,
                                TSignDataEDeklaracje*, TSignatureType) {
  RequireFields(&SigData);
  return Wrap(XML, SignedData, SigData, TSignatureType::stPIT_UBD, false);
}

bool WrapPodpisDaneAutoryzujaceZip(const std::string& XML, std::string& SignedData,
                                   const vesklib::TStringList& SigData, TSignDataEDeklaracje*, TSignatureType) {
  RequireFields(&SigData);
  return Wrap(XML, SignedData, SigData, TSignatureType::stPITZ_UBD, true);
}

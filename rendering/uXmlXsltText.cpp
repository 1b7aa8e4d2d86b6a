/*
 * Text helpers for the renderer: shaping URLs and file names, naming a form's stylesheet and
 * schema files, finding and loading resources, re-indenting XML, and turning file bytes and line
 * breaks into CR LF text. Each parse here first sets an entity-loading rule scope.
 */
#include "rendering/uXmlXsltText.h"

#include <libxml/parser.h>

#include <climits>
#include <sstream>

#include "lib/UVeskLIBUtils.h"
#include "lib/UVeskResourceMan.h"
#include "platform/Resources.h"
#include "platform/Utf.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltErrors.h"

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string ResourceLookupName(const std::string& name) {
  std::string n = name;
  const size_t dot = n.find('.');
  // Only the first dot changes, unlike ResourceNameOf, which changes every '-' and '.'.
  if (dot != std::string::npos) n[dot] = '_';
  return n;
}

}  // namespace

std::string CollapseUrlSlashes(const std::string& URL) {
  static const std::string scheme = "http://";
  if (URL.compare(0, scheme.size(), scheme) != 0) return URL;
  std::string out = scheme;
  const std::string rest = URL.substr(scheme.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    out += rest[i];
    if (rest[i] == '/' && i + 1 < rest.size() && rest[i + 1] == '/') ++i;
  }
  return out;
}

std::string UrlFileName(const std::string& URL) {
  const size_t slash = URL.rfind('/');
  return slash == std::string::npos ? URL : URL.substr(slash + 1);
}

std::string TrimBlanks(const std::string& Text) {
  size_t b = 0, e = Text.size();
  while (b < e && IsBlankOrControl(Text[b])) ++b;
  while (e > b && IsBlankOrControl(Text[e - 1])) --e;
  return Text.substr(b, e - b);
}

std::string NormalizeFileNameBase(const std::string& Text) {
  std::string out;
  for (const char c : TrimBlanks(Text)) {
    // " AB/12 C " gives "AB-12C".
    if (c == ' ') continue;
    out += (c == '/' || c == '\\') ? '-' : c;
  }
  return out;
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
  const size_t dot = Name.rfind('.');
  const size_t slash = Name.find_last_of("/\\");
  // A dot before the last path separator belongs to a folder: "dir.x/name" with ".htm" gives
  // "dir.x/name.htm".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Name + Ext;
  return Name.substr(0, dot) + Ext;
}

void BuildStylesheetFileNames(const std::string& KodFormularza, std::string& Kod, std::string& Wersja,
                              std::string& Xsl, std::string& Xsd, std::string& Xsd1) {
  // Wersja is rewritten in place: empty gives "_v0-0", "1-0" gives "_v1-0", "v2" gives "_v2". With
  // Kod "ABC (2)" and "1-0" the stylesheet name is "ABC(2)_v1-0.xsl".
  if (Wersja.empty()) {
    Wersja = "_v0-0";
  } else {
    if (Wersja.find('v') == std::string::npos) Wersja = "v" + Wersja;
    Wersja = "_" + Wersja;
  }
  Xsl = ChangeFileExt(NormalizeFileNameBase(Kod + Wersja), ".xsl");
  Xsd = ChangeFileExt(Xsl, ".xsd");
  Xsd1 = KodFormularza.empty() ? Xsd : ChangeFileExt(NormalizeFileNameBase(KodFormularza + Wersja), ".xsd");
}

std::string ResourceNameOf(const std::string& FileName) {
  std::string out = FileName;
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

bool ResourceExists(const std::string& Name) {
  return platform::FindResource(ResourceLookupName(Name)).has_value();
}

std::string LoadXmlResource(const std::string& Name) {
  std::string text;
  try {
    std::stringstream stream;
    if (vesklib::ResourceToStream(Name, &stream)) {
      TEntityRuleScope form(TEntityRule::FormFiles);
      rendering::XmlDoc doc(vesklib::XmlReadStream(stream, nullptr, nullptr, 0));
      if (doc) text = rendering::DumpDocument(doc.get(), 0);
    }
    RaisePendingSinkFailure();
  } catch (...) {
    // Any failure here, including a sink failure raised just above, ends as empty text.
    text.clear();
  }
  if (text.empty()) {
    // TakeErrorsText empties the whole list, so the lines the failed read added, and any earlier
    // ones, give way to this single line.
    TakeErrorsText();
    ErrorList().Add("Błąd odczytu zasobu: " + vesklib::HtmlEscape(Name) + "<br>");
  }
  return text;
}

std::string ReindentXml(const std::string& Text) {
  if (Text.empty() || Text.size() > static_cast<size_t>(INT_MAX)) return {};
  // A text that is not XML gives an empty result and no error lines: the error list belongs to
  // the inspection, which may be running on another thread. A declaration loads nothing.
  TEntityRuleScope nothing(TEntityRule::Nothing);
  rendering::XmlDoc doc(xmlReadMemory(Text.data(), static_cast<int>(Text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A sink failure from this parse is dropped, so an unrelated later operation on this thread does
  // not raise it.
  ForgetPendingSinkFailure();
  return doc ? rendering::DumpDocument(doc.get(), 1) : std::string();
}

std::string TextFromFileBytes(std::string_view bytes) {
  // A UTF-8 order mark is dropped; big-endian UTF-16 is byte-swapped pair by pair before the
  // little-endian conversion, and bytes with no mark are kept as they are.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return platform::Utf16LeToUtf8(bytes.substr(2));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    std::string swapped(bytes.substr(2));
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return platform::Utf16LeToUtf8(swapped);
  }
  return std::string(bytes);
}

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\rb\n\r\nc" gives "a\r\nb\r\n\r\nc".
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

/*
 * Builds the HTML texts shown by the two previews, plus the text helpers they use.
 * BuildXmlPreviewPage and BuildSignedPreviewPage each read a TXMLDataList and return one whole
 * page, or an empty text for a null list. Titles go through SanitizeUtf8 and HtmlEscape before
 * use. WrapLongLines breaks long signed-data lines so the shaded tables stay narrow.
 */
#include "module/UDorvane_Previews.h"


#include "lib/UVeskLIBUtils.h"
#include "module/UDorvaneText.h"
#include "module/UXMLData.h"
#include "platform/Utf.h"

namespace {

// The title as page text.
std::string Title(const TXMLData& d) { return vesklib::HtmlEscape(platform::SanitizeUtf8(d.FTitle)); }

// An untitled declaration is numbered from 1, so position 0 becomes "XML 1".
std::string TitleOrLabel(const TXMLDataList& list, int i) {
  const std::string title = Title(*list.GetItems(i));
  return title.empty() ? "XML " + std::to_string(i + 1) : title;
}

// The signed-data page's own label for a declaration without a title.
std::string SignedLabel(const TXMLDataList& list, int i) {
  const std::string title = Title(*list.GetItems(i));
  if (!title.empty()) return title;
  // Unlike TitleOrLabel, a lone untitled declaration gets a plain "XML" with no number.
  return list.Count() == 1 ? "XML" : "XML " + std::to_string(i + 1);
}

// Copies s once, with each from replaced by to (a replace in place would move the rest of the
// text for every match: quadratic in a page of many lines).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t done = 0;
  // The search resumes after the previous match, so matches never overlap: "aa" in "aaa" is
  // replaced once and the last "a" is kept.
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, done)) {
    out.append(s, done, at - done).append(to);
    done = at + from.size();
  }
  out.append(s, done);
  return out;
}

constexpr const char* kShadedTable = "<table border=\"0\" bgcolor=\"#FFF7D2\"><tr><td>";
constexpr const char* kShadedTableEnd = "</td></tr></table>";

// These characters keep a run going when WrapLongLines looks for a break. Since '#', '&' and ';'
// are included, an entity such as "&amp;" counts as one word.
bool IsWordCharacter(char32_t c) {
  return c == '#' || c == '&' || c == ';' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xFF);
}

// CR, LF and CRLF each end a line, and a blank line stays as an empty entry. A final empty
// remainder is dropped, so "a\n" gives one line and "" gives none.
std::vector<std::u32string> SplitLines(const std::u32string& text) {
  std::vector<std::u32string> lines;
  std::u32string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

// Keeps the wait cursor shown for the lifetime of the object.
TWaitCursor::TWaitCursor() { vesklib::BeginWaitCursor(); }
TWaitCursor::~TWaitCursor() { vesklib::EndWaitCursor(); }

const char* SignedKindText(TSignatureType kind) {
  switch (kind) {
    case TSignatureType::stCert_EDEK:
    case TSignatureType::stCert_UBD:
      return "Podpisano ceryfikatem";
    case TSignatureType::stPIT_EDEK:
    case TSignatureType::stPIT_UBD:
      return "Podpisano danymi XML";
    case TSignatureType::stMPO_EDEK:
    case TSignatureType::stMPO_UBD:
      return "Podpisano danymi MPO";
    case TSignatureType::stCertZ_UBD:
      return "Dokument zbiorczy podpisano ceryfikatem";
    case TSignatureType::stPITZ_UBD:
      return "Dokument zbiorczy podpisano danymi XML";
  }
  // Returns an empty text for a value not listed above.
  return "";
}

std::string BuildXmlPreviewPage(const TXMLDataList* list, int Index) {
  if (list == nullptr) return {};
  const int n = list->Count();
  std::string body = "<font face=\"Verdana\">";
  // For several declarations with Index -1, the page gets a list of links to anchors xml0, xml1, …
  // followed by every declaration.
  if (n > 1 && Index == -1) {
    body += "<h1>Dane XML przed podpisaniem:</h1><ul>";
    for (int i = 0; i < n; ++i) {
      body += "<li><a href=\"#xml" + std::to_string(i) + "\">" + TitleOrLabel(*list, i) + "</a></li>";
    }
    body += "</ul>";
  } else if (n <= 1) {
    const std::string title = n == 1 ? Title(*list->GetItems(0)) : std::string();
    body += "<h1>\"" + title + "\"<br>Dane XML przed podpisaniem:</h1>";
  } else {
    body += "<h1>Dane XML przed podpisaniem:</h1>";
  }
  body += "</font>";
  for (int i = 0; i < n; ++i) {
    // Only declaration Index is shown unless Index is -1. An Index past the end shows headings
    // only.
    if (Index != -1 && Index != i) continue;
    if (n > 1) {
      body += "<font face=\"Verdana\"><a name=\"xml" + std::to_string(i) + "\"></a><h2>" + TitleOrLabel(*list, i) +
              "</h2></font>";
    }
    body += kShadedTable;
    body += XmlTextToHtml(ReindentXmlText(platform::SanitizeUtf8(list->GetItems(i)->FXML)));
    body += kShadedTableEnd;
  }
  body += "<p></p>";
  return "<html><head><title>XML do wysłania</title></head><body>" + body + "</body></html>";
}

std::string BuildSignedPreviewPage(const TXMLDataList* list, int Index) {
  if (list == nullptr) return {};
  std::string body = "<font face=\"Verdana\"><h1>Podpisane dane są gotowe do wysłania.</h1>";
  // The certificate table appears only when the list reports a certificate index of 0 or more.
  if (list->CertIndex() >= 0) {
    body += "<p>Do podpisywania użyto certyfikat wystawiony:</p>"
            "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\"><tr> <td>dla:</td> <td>przez:</td> </tr><tr> "
            "<td><ul>" +
            CertDescriptionToHtml(list->CertName()) + "</ul> </td> <td><ul>" + CertDescriptionToHtml(list->Issuer()) +
            "</ul> </td> </tr></table>";
  }
  body += "<p>Podgląd danych:</p></font>";
  // An Index out of range gives the page without any data preview.
  if (Index >= 0 && Index < list->Count()) {
    const TXMLData& d = *list->GetItems(Index);
    const std::string i = std::to_string(Index);
    const std::string label = SignedLabel(*list, Index);
    body += "<a name=\"xml" + i + "\"></a><font face=\"Verdana\"><h2>" + label + " - " +
            SignedKindText(d.FSignatureType) + "</h2></font>";
    body += kShadedTable + WrapLongLinesHtml(XmlTextToHtml(platform::SanitizeUtf8(d.FSignedData)), 250, 300) +
            kShadedTableEnd;
    body += "<a name=\"xmlbase64_" + i + "\"></a><font face=\"Verdana\"><h2>" + label +
            " - Podpisano i zakodowano xBase64</h2></font>";
    body += kShadedTable + WrapLongLinesHtml(d.SignedDataAsBase64(), 200, 200) + kShadedTableEnd;
  }
  body += "<p></p>";
  return "<html><head><title>Podpisany XML do wysłania</title></head><body>" + body + "</body></html>";
}

std::string CertDescriptionToHtml(std::string_view Text) {
  // The last two characters are dropped, then each " = " opens a bold value and each CRLF closes
  // an item. For example, "CN = A\r\nO = B\r\n" becomes "<li>CN: <b>A</b></li><br><li>O:
  // <b>B</b></li>" when escaping changes nothing.
  std::string s = vesklib::HtmlEscape(Text.substr(0, Text.size() >= 2 ? Text.size() - 2 : 0));
  s = ReplaceAll(s, " = ", ": <b>");
  s = "<li>" + s;
  s = ReplaceAll(s, "\r\n", "</b></li><br><li>");
  return s + "</b></li>";
}

std::string WrapLongLines(std::string_view Text, int MinLen, int MaxLen) {
  // "<br>" is turned into a line break first, so HTML breaks also split lines; every output line
  // ends in CRLF.
  const std::u32string text = platform::DecodeUtf8(ReplaceAll(Text, "<br>", "\n"));
  const size_t min_len = MinLen > 0 ? static_cast<size_t>(MinLen) : 0;
  std::string out;
  out.reserve(Text.size() + Text.size() / 64);
  for (const std::u32string& line : SplitLines(text)) {
    std::u32string_view rest(line);
    // Each pass takes MinLen characters, then extends the piece through the following word
    // characters up to the first non-word one, staying below MaxLen. With MinLen 3 and MaxLen 10,
    // "abcdef ghi" gives "abcdef \r\n" then "ghi\r\n". An empty line still outputs one CRLF.
    do {
      std::u32string_view piece = rest.substr(0, min_len);
      rest.remove_prefix(piece.size());
      // j counts from 1: the character at j is rest[j - 1].
      size_t j = 1;
      while (j < rest.size() && IsWordCharacter(rest[j - 1]) && static_cast<long>(min_len + j) < MaxLen) ++j;
      std::u32string extra;
      // If the limit stops the scan on a word character, nothing is added and the break falls
      // mid-word right after the piece.
      if (j <= rest.size() && !IsWordCharacter(rest[j - 1])) {
        extra = rest.substr(0, j);
        rest.remove_prefix(j);
      }
      out += platform::EncodeUtf8(piece) + platform::EncodeUtf8(extra) + "\r\n";
    } while (!rest.empty());
  }
  return out;
}

std::string WrapLongLinesHtml(std::string_view Text, int MinLen, int MaxLen) {
  return ReplaceAll(WrapLongLines(Text, MinLen, MaxLen), "\r\n", "<br>");
}

std::string SafeFileName(std::string_view Name) { return vesklib::ValidFileName(Name); }

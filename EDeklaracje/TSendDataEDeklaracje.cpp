/*
 * Sends a declaration or a status query to one of two SOAP services and reads the answer back into
 * the client's fields. RouteFor picks the service and the operation from SignatureType and the
 * method. Post wraps the payload in that service's envelope and sends it through the injected
 * poster or PostSoapRequest. Send and RefreshStatusAndUPO read the status, description, reference
 * number and UPO out of the answer, and put a failure into FLastError through SetFailure. A send
 * stores the reference number that a later status query posts, and Post clears the UPO flag before
 * every request.
 */
#include "EDeklaracje/TSendDataEDeklaracje.h"

#include <stdexcept>
#include <utility>

#include "lib/UModuleSettings.h"
#include "lib/UBase64.h"
#include "lib/UVeskLIBUtils.h"
#include "platform/TextCase.h"

namespace {

// An item of an answer: the bytes between the first opening and the first closing tag, found
// without regard to the case of ASCII letters.
struct Item {
  bool present = false;
  std::string content;
};

// Positions come from lower but the bytes are cut from answer, so lower must be answer with only
// its ASCII letter case changed, byte for byte. The closing tag is searched from the start, not
// after the opening tag. With "<Status>200</Status>", a=0, start=8 and b=11, so the content is
// "200". A closing tag at or before start gives a present item with empty content.
Item FindItem(const std::string& answer, const std::string& lower, const std::string& open, const std::string& close) {
  const size_t a = lower.find(open);
  const size_t b = lower.find(close);
  Item item;
  if (a == std::string::npos || b == std::string::npos) return item;
  item.present = true;
  const size_t start = a + open.size();
  if (b > start) item.content = answer.substr(start, b - start);
  return item;
}

// The three items an answer may carry; the gateway service's tags carry the prefix "ns:".
struct AnswerItems {
  Item status, opis, refid, upo;
};

// Names are passed in lower case because they are matched against the lowered body. A gateway
// answer's "<ns:Status>" matches "<ns:status>", while the document service's "<Status>" matches
// "<status>".
AnswerItems ReadAnswer(const std::string& body, bool document_service) {
  const std::string lower = platform::AsciiLowerCase(body);
  const std::string prefix = document_service ? "" : "ns:";
  auto item = [&](const char* name) {
    return FindItem(body, lower, "<" + prefix + name + ">", "</" + prefix + name + ">");
  };
  return {item("status"), item("statusopis"), item("refid"), item("upo")};
}

// A UPO element that holds more than white space.
bool HoldsUPO(const Item& upo) {
  // An element holding only spaces, tabs or line breaks counts as no UPO.
  return upo.present && upo.content.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string NoStatusReason(const TSoapAnswer& answer) {
  return "odpowiedź bez statusu (HTTP " + std::to_string(answer.http_status) + ")";
}

// The status number; 0 for content that is no whole number.
int32_t StatusNumber(const std::string& text) { return vesklib::ParseInteger(text).value_or(0); }

// The document service's description may hold stray bytes 0x00 to 0x02.
std::string RecoverUtf8Text(const std::string& bytes) {
  // The stray bytes are dropped before the UTF-8 conversion, so they never reach the description.
  std::string clean;
  clean.reserve(bytes.size());
  for (char c : bytes) {
    if (c != '\0' && c != '\x01' && c != '\x02') clean += c;
  }
  return Utf8ToText(clean);
}

std::string Description(const Item& opis, bool document_service) {
  return document_service ? RecoverUtf8Text(opis.content) : Utf8ToText(opis.content);
}

// Outside input never changes the structure of a request.
std::string EscapeText(const std::string& s) {
  // Only &, < and > are replaced, which is enough for text placed as element content. Quotes pass
  // unchanged.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr const char* kConnectionProblem = "Wystąpił problem z połączeniem.";

std::string ConnectionProblemWith(const std::string& reason) {
  return "Wystąpił problem połączeniem: \"" + reason + "\"";
}

}  // namespace

TSendDataEDeklaracje::TSendDataEDeklaracje() = default;

TSendDataEDeklaracje::TSendDataEDeklaracje(TSoapPoster poster) : FPoster(std::move(poster)) {}

// The error is handed over once; a second call returns null until another request fails.
IErrorPtr TSendDataEDeklaracje::LastError() { return std::exchange(FLastError, nullptr); }

// WithCert and WithoutCert pick the document service only for the listed UBD kinds, while a status
// query uses UsesDocumentService. For example, stCert_UBD with WithCert gives {true,
// "WyslijDokumentPytanie"}, and stCert_EDEK gives {false, "sendDocument"}. Only status routes set
// status_query. The last return is reached only by a method value outside the three cases.
TSendDataEDeklaracje::Route TSendDataEDeklaracje::RouteFor(TSignatureType kind, Method method) {
  using T = TSignatureType;
  switch (method) {
    case Method::Status:
      return UsesDocumentService(kind) ? Route{true, "PobierzUpoPytanie", true} : Route{false, "requestUPO", true};
    case Method::WithCert:
      switch (kind) {
        case T::stCert_UBD: return {true, "WyslijDokumentPytanie"};
        case T::stCertZ_UBD: return {true, "WyslijDokumentZbiorczyPytanie"};
        default: return {false, "sendDocument"};
      }
    case Method::WithoutCert:
      switch (kind) {
        case T::stPIT_UBD: return {true, "WyslijNiepodpisanyDokument"};
        case T::stPITZ_UBD: return {true, "WyslijNiepodpisanyDokumentZbiorczyPytanie"};
        default: return {false, "sendUnsignDocument"};
      }
  }
  return {false, "sendDocument"};
}

// param is placed unescaped, so callers pass Base64 text or text already run through EscapeText.
std::string TSendDataEDeklaracje::GatewayEnvelope(const std::string& operation, const std::string& param) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:" +
         operation +
         "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><ns1:" +
         operation + "><param0 xsi:type=\"xsd:string\">" + param + "</param0></ns1:" + operation +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::string TSendDataEDeklaracje::DocumentServiceEnvelope(const std::string& request, const std::string& element,
                                                          const std::string& content) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns=\"" +
         module_settings::DocumentServiceNamespace() + "\"><soap:Header/><soap:Body><ns:" + request + "><ns:" +
         element + ">" + content + "</ns:" + element + "></ns:" + request + "></soap:Body></soap:Envelope>\r\n";
}

// The document service gets the payload in ns:NumerReferencyjny for a status query and in
// ns:Dokument otherwise, and it gets an empty action. The gateway service's action is
// "requestUPO#requestUPO" for a status query and the operation name otherwise.
TSoapAnswer TSendDataEDeklaracje::Post(const Route& route, const std::string& payload) {
  std::string body, url, action;
  const bool status = route.status_query;
  if (route.document_service) {
    body = DocumentServiceEnvelope(route.operation, status ? "NumerReferencyjny" : "Dokument", payload);
    url = module_settings::DocumentServiceUrl(GatewayTest);
  } else {
    body = GatewayEnvelope(route.operation, payload);
    url = module_settings::GatewayServiceUrl(GatewayTest);
    action = status ? "requestUPO#requestUPO" : route.operation;
  }
  // Reset before every request, so a send also clears the flag left by an earlier status query.
  FAnswerHasUPO = false;
  TSoapAnswer answer;
  try {
    // A std::exception from the transport becomes an answer with posted false and the message in
    // error, so callers take the failure path instead of raising.
    answer = FPoster ? FPoster(url, body, action) : PostSoapRequest(url, body, action);
  } catch (const std::exception& e) {
    answer = TSoapAnswer{};
    answer.error = e.what();
  }
  return answer;
}

// The parser's reason wins over the transport's message, and the generic text is used only when
// both are empty.
void TSendDataEDeklaracje::SetFailure(const TSoapAnswer& answer, const std::string& reason) {
  if (!reason.empty()) {
    FLastError = MakeError(kErrorConnectionWithReason, ConnectionProblemWith(reason));
  } else if (!answer.error.empty()) {
    FLastError = MakeError(kErrorConnectionWithReason, ConnectionProblemWith(answer.error));
  } else {
    FLastError = MakeError(kErrorConnectionWithoutReason, kConnectionProblem);
  }
}

// data travels Base64-encoded. A posted answer still fails when it has no status element or when
// its status is not a nonzero whole number.
bool TSendDataEDeklaracje::Send(const std::string& data, Method method) {
  const Route route = RouteFor(SignatureType, method);
  const TSoapAnswer answer = Post(route, Base64Encode(data));
  bool ok = answer.posted;
  std::string reason;
  if (ok) {
    const AnswerItems items = ReadAnswer(answer.body, route.document_service);
    if (!items.status.present) {
      ok = false;
      reason = NoStatusReason(answer);
    } else {
      FStatus = StatusNumber(items.status.content);
      FStatusOpis = Description(items.opis, route.document_service);
      if (FStatus == 0) {
        ok = false;
        reason = "nieznany";
      } else if (items.refid.present) {
        // The reference number is replaced only when the answer carries one; otherwise the earlier
        // value stays.
        FNrRef = items.refid.content;
      }
    }
  }
  if (!ok) {
    // After a failed send, Status is 0 and NrRef is empty, so a following RefreshStatusAndUPO
    // posts an empty reference number.
    FStatus = 0;
    FNrRef.clear();
    SetFailure(answer, reason);
  }
  // For a signed send, an error left by an earlier request and not yet taken through LastError
  // makes even a good answer return false.
  return method == Method::WithCert ? ok && !FLastError : ok;
}

bool TSendDataEDeklaracje::SendDataWithCert(const std::string& ASignedData) {
  if (ASignedData.empty()) throw std::invalid_argument("Brak podpisanych danych do wysłania.");
  return Send(ASignedData, Method::WithCert);
}

bool TSendDataEDeklaracje::SendDataWithoutCert(const std::string& ASignedData) {
  return Send(ASignedData, Method::WithoutCert);
}

bool TSendDataEDeklaracje::RefreshStatusAndUPO() {
  const Route route = RouteFor(SignatureType, Method::Status);
  // The reference number is escaped because it goes into the envelope as element text.
  const TSoapAnswer answer = Post(route, EscapeText(FNrRef));
  bool ok = answer.posted;
  std::string reason;
  if (ok) {
    const AnswerItems items = ReadAnswer(answer.body, route.document_service);
    if (!items.status.present) {
      // An error page or a fault is not the service's answer: it never becomes the UPO.
      ok = false;
      reason = NoStatusReason(answer);
    } else {
      // The whole answer becomes OutputData only when it carries a status. A failed query leaves
      // the earlier OutputData, Status and NrRef in place.
      FOutputData = answer.body;
      FAnswerHasUPO = HoldsUPO(items.upo);
      FStatus = StatusNumber(items.status.content);
      FStatusOpis = Description(items.opis, route.document_service);
      if (FStatus == 0) {
        ok = false;
        reason = "nieznany";
      }
    }
  }
  if (!ok) SetFailure(answer, reason);
  // As with a signed send, any pending error, including one from an earlier request, makes the
  // result false.
  return ok && !FLastError;
}

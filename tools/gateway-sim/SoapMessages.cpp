/*
 * Checks an incoming request body against one service's SOAP rules and builds that service's
 * answers and faults as strings. ParseSoapRequest checks, in order, the content type, the XML, the
 * envelope, the body, the single call element, the SOAPAction and the single argument, stopping at
 * the first problem. The SoapRequest it yields feeds SendAnswer, StatusAnswer or MalformedAnswer.
 * Each of these wraps its elements with Envelope, so the answer's SOAP version, prefix and
 * namespace follow the request's operation. Gateway answers use SOAP 1.1 with an ns: prefix bound
 * to urn: plus the name; document answers use SOAP 1.2 and echo the request's namespace.
 */
#include "tools/gateway-sim/SoapMessages.h"

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/XmlUtil.h"

namespace gatewaysim {

namespace {

// Keeps the text before any ';', trimmed of spaces and lowercased, so "Text/XML; charset=utf-8"
// becomes "text/xml". With no ';', find returns npos and the whole value is used.
std::string MediaType(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  std::string_view media = content_type.substr(0, semicolon);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
  return AsciiLower(media);
}

// Strips only one pair of enclosing double quotes; a lone quote or an unquoted value comes back as
// given.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// The gateway service wants the operation's action; the document service ignores the header but
// refuses one that names another request.
std::string CheckSoapAction(const OperationInfo& op, const std::string* soap_action) {
  // For the gateway service the header must equal urn: plus the action, quoted or not. For
  // example, requestUPO's action is "requestUPO#requestUPO", so the header must read
  // urn:requestUPO#requestUPO. A missing header is itself a problem.
  if (op.service == Service::Gateway) {
    if (soap_action == nullptr) return "no SOAPAction header";
    if (Unquoted(*soap_action) != std::string("urn:") + op.action) return "SOAPAction does not match the operation";
    return {};
  }
  // For the document service, a missing or empty header, a bare "urn:", or "urn:" plus the request
  // name all pass; an empty returned string means no problem.
  if (soap_action == nullptr) return {};
  const std::string_view action = Unquoted(*soap_action);
  if (action.empty() || action == "urn:" || action == std::string("urn:") + op.name) return {};
  return "SOAPAction does not match the request";
}

SoapParse Problem(std::string text) {
  SoapParse p;
  p.problem = std::move(text);
  return p;
}

// The one element child of the operation element that carries the argument.
std::string ArgumentName(const OperationInfo& op) {
  if (op.service == Service::Gateway) return "param0";
  return op.status_query ? "NumerReferencyjny" : "Dokument";
}

// The envelope's element children: an optional header, then the body.
xmlNode* BodyOf(xmlNode* envelope, const char* soap_ns) {
  const auto children = ElementChildren(envelope);
  size_t at = 0;
  // Each size check comes before the index it guards, so an envelope with no element children
  // returns null without reading past the vector. Children [Header, Body] give at 1 and [Body]
  // gives at 0; a second header, or anything after the body, fails.
  if (at < children.size() && IsElement(children[at], "Header", soap_ns)) ++at;
  if (at + 1 != children.size() || !IsElement(children[at], "Body", soap_ns)) return nullptr;
  return children[at];
}

const OperationInfo* OperationOf(Service service, const xmlNode* element) {
  const OperationInfo* op = FindOperation(reinterpret_cast<const char*>(element->name), service);
  if (op == nullptr) return nullptr;
  const std::string ns = NamespaceOf(element);
  // A gateway call element's namespace must be exactly urn: plus the operation name. A document
  // call may use any namespace that IsHttpUriWithPath accepts for kDocumentServicePath, which is
  // why Envelope later echoes it.
  if (service == Service::Gateway) return ns == std::string("urn:") + op->name ? op : nullptr;
  return IsHttpUriWithPath(ns, kDocumentServicePath) ? op : nullptr;
}

std::string Element(Service service, std::string_view name, std::string_view content) {
  // Gateway elements take the ns: prefix that Envelope binds; document elements are unprefixed and
  // inherit the default namespace that Envelope declares on the answer element. content is
  // inserted as given, so callers escape it.
  const std::string tag = (service == Service::Gateway ? "ns:" : "") + std::string(name);
  return "<" + tag + ">" + std::string(content) + "</" + tag + ">";
}

std::string Envelope(const SoapRequest& request, std::string_view inner) {
  const OperationInfo& op = *request.operation;
  if (op.service == Service::Gateway) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
           kSoap11Namespace + "\" xmlns:ns=\"urn:" + op.name + "\"><SOAP-ENV:Body><ns:" + op.answer + ">" +
           std::string(inner) + "</ns:" + op.answer + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }
  // document_namespace came from the request, so it is escaped before it goes into the attribute.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<soap:Envelope xmlns:soap=\"" +
         kSoap12Namespace + "\"><soap:Body><" + op.answer + " xmlns=\"" + XmlEscape(request.document_namespace) +
         "\">" + std::string(inner) + "</" + op.answer + "></soap:Body></soap:Envelope>";
}

// The elements an answer carries before its status: the reference number of a send, the UPO of a
// status query.
std::string Leading(const SoapRequest& request, std::string_view reference, std::string_view upo) {
  const Service service = request.operation->service;
  // A status query always gets a upo element, empty when upo is empty; a send gets refId only for
  // a non-empty reference.
  if (request.operation->status_query) return Element(service, "upo", XmlEscape(upo));
  return reference.empty() ? std::string() : Element(service, "refId", XmlEscape(reference));
}

}  // namespace

SoapParse ParseSoapRequest(Service service, std::string_view content_type, const std::string* soap_action,
                           std::string_view body) {
  const std::string media = MediaType(content_type);
  // Both services accept text/xml; only the document service also accepts application/soap+xml.
  if (media != "text/xml" && !(service == Service::Document && media == "application/soap+xml")) {
    return Problem("Content-Type " + media + " is not accepted");
  }
  // doc owns the parsed tree, and every node pointer below is used only while it lives; the
  // returned request holds its own strings.
  XmlDocPtr doc = ParseXml(body);
  if (!doc) return Problem("the message is not well-formed XML");
  const char* soap_ns = service == Service::Gateway ? kSoap11Namespace : kSoap12Namespace;
  xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!IsElement(envelope, "Envelope", soap_ns)) return Problem("not a SOAP envelope of the service's version");
  xmlNode* soap_body = BodyOf(envelope, soap_ns);
  if (soap_body == nullptr) return Problem("the envelope holds no body");
  const auto calls = ElementChildren(soap_body);
  if (calls.size() != 1) return Problem("the body must hold exactly one request");
  const OperationInfo* op = OperationOf(service, calls[0]);
  if (op == nullptr) return Problem("unknown request " + std::string(reinterpret_cast<const char*>(calls[0]->name)));
  // The SOAPAction can be judged only once the operation is known, so this check follows the
  // operation lookup.
  if (std::string problem = CheckSoapAction(*op, soap_action); !problem.empty()) return Problem(problem);
  const auto parts = ElementChildren(calls[0]);
  // Gateway argument parts are unqualified, while document ones must be in the call's namespace.
  // HasElementChildren rejects an argument that holds markup rather than text.
  const std::string part_ns = service == Service::Gateway ? "" : NamespaceOf(calls[0]);
  if (parts.size() != 1 || !IsElement(parts[0], ArgumentName(*op), part_ns) || HasElementChildren(parts[0])) {
    return Problem("the request must hold exactly one " + ArgumentName(*op));
  }
  SoapParse parsed;
  parsed.request = SoapRequest{op, TextOf(parts[0]), service == Service::Document ? NamespaceOf(calls[0]) : ""};
  return parsed;
}

const char* AnswerContentType(Service service) {
  return service == Service::Gateway ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8";
}

std::string SendAnswer(const SoapRequest& request, int status, std::string_view description,
                       std::string_view reference) {
  const Service service = request.operation->service;
  // Leading gets an empty upo, so a send gets refId when reference is non-empty, and a status
  // query gets an empty upo element.
  return Envelope(request, Leading(request, reference, {}) + Element(service, "status", std::to_string(status)) +
                               Element(service, "statusOpis", XmlEscape(description)));
}

std::string StatusAnswer(const SoapRequest& request, int status, std::string_view description,
                         std::string_view upo) {
  const Service service = request.operation->service;
  return Envelope(request, Leading(request, {}, upo) + Element(service, "status", std::to_string(status)) +
                               Element(service, "statusOpis", XmlEscape(description)));
}

std::string MalformedAnswer(const SoapRequest& request, MalformedStatus how, std::string_view description) {
  const Service service = request.operation->service;
  // Sends get a RandomHex(16) reference, so only the status is wrong; status queries get an empty
  // upo element.
  const std::string leading = Leading(request, request.operation->status_query ? "" : RandomHex(16), {});
  const std::string opis = Element(service, "statusOpis", XmlEscape(description));
  const std::string prefix = service == Service::Gateway ? "ns:" : "";
  std::string inner;
  switch (how) {
    case MalformedStatus::NotANumber: inner = Element(service, "status", "abc") + opis; break;
    case MalformedStatus::Zero: inner = Element(service, "status", "0") + opis; break;
    case MalformedStatus::Empty: inner = Element(service, "status", "") + opis; break;
    case MalformedStatus::Missing: inner = opis; break;
    case MalformedStatus::Twice:
      inner = Element(service, "status", "301") + Element(service, "status", "200") + opis;
      break;
    case MalformedStatus::ClosingFirst:
      // Placing the closing tag before the opening one leaves the answer not well-formed.
      inner = "</" + prefix + "status>" + opis + "<" + prefix + "status>200";
      break;
    case MalformedStatus::ControlBytes:
      // This case uses a fixed description instead of the description argument, with the control
      // bytes and malformed UTF-8 that MalformedStatus::ControlBytes describes, and leaves it
      // unescaped. Appending each char separately keeps the '\x00', at which a string literal
      // would end.
      inner = Element(service, "status", "200") +
              Element(service, "statusOpis", std::string("Przetwarzanie") + '\x00' + '\x01' + '\x02' +
                                                 " dokumentu \xC3(zako" + '\xC5');
      break;
  }
  return Envelope(request, leading + inner);
}

std::string SoapFault(Service service, bool sender, std::string_view reason, std::string_view detail) {
  // sender picks the SOAP 1.1 faultcode Client or Server, or the SOAP 1.2 Code value Sender or
  // Receiver; reason and detail are escaped in both versions.
  if (service == Service::Gateway) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
           kSoap11Namespace + "\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:" +
           (sender ? "Client" : "Server") + "</faultcode><faultstring>" + XmlEscape(reason) +
           "</faultstring><detail>" + XmlEscape(detail) + "</detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<soap:Envelope xmlns:soap=\"" +
         kSoap12Namespace + "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" +
         (sender ? "Sender" : "Receiver") + "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pl\">" +
         XmlEscape(reason) + "</soap:Text></soap:Reason><soap:Detail>" + XmlEscape(detail) +
         "</soap:Detail></soap:Fault></soap:Body></soap:Envelope>";
}

}  // namespace gatewaysim

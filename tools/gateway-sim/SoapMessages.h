#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/gateway-sim/Operations.h"
#include "tools/gateway-sim/Script.h"

// The SOAP side of the two services: reading a request and writing the answers. The gateway
// service speaks SOAP 1.1 (rpc style, one param0 part), the document service SOAP 1.2.
namespace gatewaysim {

inline constexpr const char* kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";
// The path of the document service's namespace; its host is the client's setting.
inline constexpr const char* kDocumentServicePath = "/schematy/DI/UslugiUBD/2013/11/05";

struct SoapRequest {
  const OperationInfo* operation = nullptr;
  std::string argument;            // the Base64 document or the reference number
  std::string document_namespace;  // document service: the namespace the request used
};

struct SoapParse {
  std::optional<SoapRequest> request;
  std::string problem;  // why the message is not a request of the service, when it is not
};

// Checks the headers and the envelope of a request to the service. soap_action is null when the
// header is missing.
SoapParse ParseSoapRequest(Service service, std::string_view content_type, const std::string* soap_action,
                           std::string_view body);

// The content type of the service's answers.
const char* AnswerContentType(Service service);

// The answer to a send; without a reference number when none is given.
std::string SendAnswer(const SoapRequest& request, int status, std::string_view description,
                       std::string_view reference);

// The answer to a status query; upo is the receipt's text (empty when there is none).
std::string StatusAnswer(const SoapRequest& request, int status, std::string_view description,
                         std::string_view upo);

// An answer of the operation whose status is malformed in the given way.
std::string MalformedAnswer(const SoapRequest& request, MalformedStatus how, std::string_view description);

// A SOAP fault of the service's SOAP version; sender says whether the request was at fault.
std::string SoapFault(Service service, bool sender, std::string_view reason, std::string_view detail);

}  // namespace gatewaysim

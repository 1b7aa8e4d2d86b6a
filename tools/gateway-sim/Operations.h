#pragma once

#include <array>
#include <optional>
#include <string_view>

// The two services, their two environments, the five listening endpoints and the eight operations.
namespace gatewaysim {

enum class Service { Gateway, Document };
enum class Environment { Test, Production };

enum class Endpoint { GatewayTest, GatewayProduction, DocumentTest, DocumentProduction, Forms };
inline constexpr std::array<Endpoint, 5> kAllEndpoints = {Endpoint::GatewayTest, Endpoint::GatewayProduction,
                                                          Endpoint::DocumentTest, Endpoint::DocumentProduction,
                                                          Endpoint::Forms};

// "gateway-test", "gateway-production", "document-test", "document-production", "forms".
const char* EndpointName(Endpoint endpoint);
Service ServiceOf(Endpoint endpoint);
Environment EnvironmentOf(Endpoint endpoint);
const char* ServiceName(Service service);          // "gateway", "document"
const char* EnvironmentName(Environment environment);  // "test", "production"

enum class Operation {
  sendDocument,
  sendUnsignDocument,
  requestUPO,
  WyslijDokumentPytanie,
  WyslijDokumentZbiorczyPytanie,
  WyslijNiepodpisanyDokument,
  WyslijNiepodpisanyDokumentZbiorczyPytanie,
  PobierzUpoPytanie,
};

struct OperationInfo {
  Operation operation;
  Service service;
  const char* name;    // the request element's local name
  const char* answer;  // the answer element's local name
  const char* action;  // gateway service: the SOAPAction after "urn:"; document service: empty
  bool status_query;   // asks for status and UPO rather than sending a document
};

const OperationInfo& InfoOf(Operation operation);
// The operation of that name on the service (any service when none is given).
const OperationInfo* FindOperation(std::string_view name, std::optional<Service> service = std::nullopt);

}  // namespace gatewaysim

/*
 * Maps the simulator's five endpoints to their service, environment and printable name, and holds
 * one fixed table row per operation. InfoOf reads that table by the enum's value and FindOperation
 * scans it by request name. The table and the helpers hold no mutable state, so calls can come in
 * any order.
 */
#include "tools/gateway-sim/Operations.h"

namespace gatewaysim {

namespace {

// Rows stand in the order of the Operation enum, because InfoOf indexes this array with the enum's
// value; a reordered or inserted row would make InfoOf return another operation's data. All eight
// names differ, so FindOperation's service filter can only reject a row, never choose between two.
constexpr std::array<OperationInfo, 8> kOperations = {{
    {Operation::sendDocument, Service::Gateway, "sendDocument", "sendDocumentResponse", "sendDocument", false},
    {Operation::sendUnsignDocument, Service::Gateway, "sendUnsignDocument", "sendUnsignDocumentResponse",
     "sendUnsignDocument", false},
    {Operation::requestUPO, Service::Gateway, "requestUPO", "requestUPOResponse", "requestUPO#requestUPO", true},
    {Operation::WyslijDokumentPytanie, Service::Document, "WyslijDokumentPytanie", "WyslijDokumentOdpowiedz", "",
     false},
    {Operation::WyslijDokumentZbiorczyPytanie, Service::Document, "WyslijDokumentZbiorczyPytanie",
     "WyslijDokumentZbiorczyOdpowiedz", "", false},
    {Operation::WyslijNiepodpisanyDokument, Service::Document, "WyslijNiepodpisanyDokument",
     "WyslijNiepodpisanyDokumentOdpowiedz", "", false},
    {Operation::WyslijNiepodpisanyDokumentZbiorczyPytanie, Service::Document,
     "WyslijNiepodpisanyDokumentZbiorczyPytanie", "WyslijNiepodpisanyDokumentZbiorczyOdpowiedz", "", false},
    {Operation::PobierzUpoPytanie, Service::Document, "PobierzUpoPytanie", "PobierzUpoOdpowiedz", "", true},
}};

}  // namespace

const char* EndpointName(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::GatewayTest: return "gateway-test";
    case Endpoint::GatewayProduction: return "gateway-production";
    case Endpoint::DocumentTest: return "document-test";
    case Endpoint::DocumentProduction: return "document-production";
    case Endpoint::Forms: return "forms";
  }
  // Reached only for a value outside the enum, which gets an empty name.
  return "";
}

// Forms is not a document endpoint, so it counts as the gateway service here; EnvironmentOf
// likewise puts it in production.
Service ServiceOf(Endpoint endpoint) {
  return endpoint == Endpoint::DocumentTest || endpoint == Endpoint::DocumentProduction ? Service::Document
                                                                                        : Service::Gateway;
}

Environment EnvironmentOf(Endpoint endpoint) {
  return endpoint == Endpoint::GatewayTest || endpoint == Endpoint::DocumentTest ? Environment::Test
                                                                                 : Environment::Production;
}

const char* ServiceName(Service service) { return service == Service::Gateway ? "gateway" : "document"; }

const char* EnvironmentName(Environment environment) {
  return environment == Environment::Test ? "test" : "production";
}

const OperationInfo& InfoOf(Operation operation) { return kOperations[static_cast<size_t>(operation)]; }

// Linear scan of the eight rows. With a service given, a name belonging to the other service
// yields null, e.g. ("requestUPO", Document) finds nothing.
const OperationInfo* FindOperation(std::string_view name, std::optional<Service> service) {
  for (const auto& info : kOperations) {
    if (name == info.name && (!service || *service == info.service)) return &info;
  }
  return nullptr;
}

}  // namespace gatewaysim

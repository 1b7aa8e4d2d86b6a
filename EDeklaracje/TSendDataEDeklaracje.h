#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "EDeklaracje/UEDeklaracjeComponents.h"

// The gateway client: sends a prepared declaration to the gateway service (SOAP 1.1) or the
// document service (SOAP 1.2), chosen by its send kind, and asks for its status and UPO by the
// reference number. One instance carries one declaration's conversation and is used by one thread
// at a time. Transport failures never raise: each request returns a Boolean and leaves an IError
// in LastError.

// One SOAP POST as the client sees it.
struct TSoapAnswer {
  bool posted = false;      // a non-empty answer body arrived
  std::string body;         // the answer's bytes
  int http_status = 0;      // 0 when no HTTP answer arrived
  std::string error;        // the transport's message when it failed; empty otherwise
};

// The status of an answer from a service that holds no document under the reference number.
inline constexpr int32_t kStatusNoDocument = 300;

// The largest gateway answer taken; a longer one fails the request.
inline constexpr size_t kMaxGatewayAnswerBytes = 32u << 20;
// The time limit of a whole gateway request when the module setting "RequestTimeout" (whole
// seconds, 1 to kMaxGatewayRequestTimeoutSeconds, a string value) is missing or unusable.
inline constexpr int kDefaultGatewayRequestTimeoutSeconds = 120;
inline constexpr int kMaxGatewayRequestTimeoutSeconds = 3600;
// The limit the setting gives now, in seconds.
int GatewayRequestTimeoutSeconds();

// Posts body to url with the SOAPAction "urn:" + action; the default builds a new HTTPS client
// from the stored connection settings for every request.
using TSoapPoster = std::function<TSoapAnswer(const std::string& url, const std::string& body,
                                              const std::string& action)>;

class TSendDataEDeklaracje {
 public:
  // Requests go through a new HTTPS client each.
  TSendDataEDeklaracje();
  // Requests go through poster.
  explicit TSendDataEDeklaracje(TSoapPoster poster);
  TSendDataEDeklaracje(const TSendDataEDeklaracje&) = delete;
  TSendDataEDeklaracje& operator=(const TSendDataEDeklaracje&) = delete;

  bool GatewayTest = false;
  TSignatureType SignatureType = TSignatureType::stCert_EDEK;
  bool UseSynapse() const { return true; }
  void SetUseSynapse(bool) {}

  const std::string& NrRef() const { return FNrRef; }
  void SetNrRef(std::string v) { FNrRef = std::move(v); }
  int32_t Status() const { return FStatus; }
  const std::string& StatusOpis() const { return FStatusOpis; }
  const std::string& OutputData() const { return FOutputData; }

  // Hands over the pending error and clears it.
  IErrorPtr LastError();

  // The last request was a status query whose answer carried a UPO with some content.
  bool AnswerHasUPO() const { return FAnswerHasUPO; }

  // Sends data signed with a certificate; empty data raises std::invalid_argument.
  bool SendDataWithCert(const std::string& ASignedData);
  // Sends data prepared without a certificate (empty data travels as an empty Base64 text).
  bool SendDataWithoutCert(const std::string& ASignedData);
  // Asks for the status and UPO of NrRef.
  bool RefreshStatusAndUPO();

  // The body of a request: the envelope followed by CR LF. Exposed for tests.
  static std::string GatewayEnvelope(const std::string& operation, const std::string& param);
  static std::string DocumentServiceEnvelope(const std::string& request, const std::string& element,
                                             const std::string& content);

 private:
  enum class Method { WithCert, WithoutCert, Status };
  struct Route {
    bool document_service;
    const char* operation;
    bool status_query = false;
  };
  static Route RouteFor(TSignatureType kind, Method method);
  bool Send(const std::string& data, Method method);
  TSoapAnswer Post(const Route& route, const std::string& payload);
  void SetFailure(const TSoapAnswer& answer, const std::string& reason);

  TSoapPoster FPoster;  // empty: PostSoapRequest
  bool FAnswerHasUPO = false;
  IErrorPtr FLastError;
  std::string FNrRef;
  std::string FOutputData;
  int32_t FStatus = 0;
  std::string FStatusOpis;
};

// The transport of a client made without one: a new HTTPS client from the stored connection
// settings for every request, with the time limit of the module's settings and the answer limited
// to kMaxGatewayAnswerBytes.
TSoapAnswer PostSoapRequest(const std::string& url, const std::string& body, const std::string& action);

#pragma once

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

// Posts body to url with the SOAPAction "urn:" + action; the default builds a new HTTPS client
// from the stored connection settings for every request.
using TSoapPoster = std::function<TSoapAnswer(const std::string& url, const std::string& body,
                                              const std::string& action)>;

class TSendDataEDeklaracje {
 public:
  TSendDataEDeklaracje();
  explicit TSendDataEDeklaracje(TSoapPoster poster);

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
  };
  static Route RouteFor(TSignatureType kind, Method method);
  bool Send(const std::string& data, Method method);
  TSoapAnswer Post(const Route& route, const std::string& payload);
  void SetFailure(const TSoapAnswer& answer, const std::string& reason);

  TSoapPoster FPoster;
  IErrorPtr FLastError;
  std::string FNrRef;
  std::string FOutputData;
  int32_t FStatus = 0;
  std::string FStatusOpis;
};

// The transport of a client made without one: a new HTTPS client from the stored connection
// settings for every request.
TSoapAnswer PostSoapRequest(const std::string& url, const std::string& body, const std::string& action);

#include "EDeklaracje/TSendDataEDeklaracje.h"

// The HTTPS transport of the gateway client. Until the HTTPS client is built, every request fails
// as a connection problem and nothing is sent.
TSoapAnswer PostSoapRequest(const std::string&, const std::string&, const std::string&) {
  TSoapAnswer answer;
  answer.error = "brak klienta HTTPS";
  return answer;
}

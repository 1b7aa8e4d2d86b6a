#include <sstream>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "lib/TMainElHTTPSClient.h"
#include "lib/UVeskLIBInternetSettings.h"

// One SOAP POST through a new HTTPS client built from the connection settings as they are stored
// now, so a change of the settings applies to the next request.
TSoapAnswer PostSoapRequest(const std::string& url, const std::string& body, const std::string& action) {
  // The settings are read outside the guard: a stored value of the wrong type is the caller's to see.
  const std::string settings = vesklib::ReadStoredSettingsText();
  TSoapAnswer answer;
  try {
    auto client = vesklib::CreateHTTPClientFromSettings(settings, true);
    auto& request = client->RequestParameters();
    request.CustomHeaders.clear();
    request.CustomHeaders.push_back("SOAPAction: \"urn:" + action + "\"");
    request.ContentType = "text/xml";
    request.AcceptCharset = "utf-8";
    std::ostringstream out;
    answer.http_status = client->Post(url, body, out);
    answer.body = out.str();
    answer.posted = !answer.body.empty();
  } catch (const std::exception& e) {
    answer.posted = false;
    answer.error = e.what();
  }
  return answer;
}

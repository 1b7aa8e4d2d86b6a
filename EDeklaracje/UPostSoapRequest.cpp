#include <sstream>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "lib/TMainElHTTPSClient.h"
#include "lib/UModuleSettings.h"
#include "lib/UVeskLIBInternetSettings.h"
#include "lib/UVeskLIBUtils.h"

int GatewayRequestTimeoutSeconds() {
  const std::string text = module_settings::ReadSetting("RequestTimeout", "");
  // The setting is written as digits alone; a blank or a sign is no value of it.
  const bool digits_only = text.find_first_not_of("0123456789") == std::string::npos;
  const int32_t seconds = digits_only ? vesklib::ParseInteger(text).value_or(0) : 0;
  if (seconds < 1 || seconds > kMaxGatewayRequestTimeoutSeconds) return kDefaultGatewayRequestTimeoutSeconds;
  return seconds;
}

// One SOAP POST through a new HTTPS client built from the connection settings as they are stored
// now, so a change of the settings applies to the next request.
TSoapAnswer PostSoapRequest(const std::string& url, const std::string& body, const std::string& action) {
  // The settings are read outside the guard: a stored value of the wrong type is the caller's to see.
  const std::string settings = vesklib::ReadStoredSettingsText();
  const int timeout_seconds = GatewayRequestTimeoutSeconds();
  TSoapAnswer answer;
  try {
    const std::unique_ptr<vesklib::TMainElHTTPSClient> client = vesklib::CreateHTTPClientFromSettings(settings, true);
    // A slow or trickling server holds a request no longer than this, however fast data moves.
    client->SetTotalTimeout(timeout_seconds * 1000);
    client->SetMaxResponseBytes(kMaxGatewayAnswerBytes);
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

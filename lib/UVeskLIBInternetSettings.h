#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// The user's connection settings as the host programs store them, and the system proxy of the
// current user. Texts are UTF-8.
namespace vesklib {

// A proxy address. With FSameSettings one proxy (FAddressHTTP, FPortHTTP) serves both protocols;
// otherwise the HTTPS fields name the proxy for HTTPS.
struct THTTPAddress {
  std::string FPortHTTP;
  std::string FAddressHTTP;
  bool FEnable = false;  // the address is in force
  std::string FAddressHTTPS;
  std::string FPortHTTPS;
  bool FSameSettings = false;

  bool operator==(const THTTPAddress&) const = default;
};

// The proxy-server syntax of Windows: "host[:port]" for one proxy, or
// "http=host[:port];https=host[:port]" for separate ones. The colon is left out with an empty port.
std::string HTTPAddressToText(const THTTPAddress& address);

// Updates the host, port and FSameSettings fields of address from the text; FEnable is kept, and
// so are the HTTPS fields when the text names one proxy. Items other than http and https (ftp=...)
// are ignored.
void HTTPAddressFromText(THTTPAddress& address, std::string_view text);

// Splits at the first ":"; without one the whole text is the host and the port is empty.
void SplitHostPort(std::string_view text, std::string& host, std::string& port);

// Raised by DecodeSettingsText for a stored text whose bytes are not a zlib stream.
class ESettingsDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored form of the settings text: its UTF-16LE bytes compressed as a zlib stream at level 9,
// then Base64 (standard alphabet, "=" padding) on one line. Empty in, empty out.
std::string EncodeSettingsText(std::string_view text);

// The reverse. Characters outside the Base64 alphabet are skipped and an odd last byte of the
// UTF-16LE text is dropped; a damaged zlib stream raises ESettingsDecodeError.
std::string DecodeSettingsText(std::string_view stored);

// Where the host programs keep the stored settings text: current user, value "Settings" of this key.
inline constexpr char kInternetSettingsKey[] = "Software\\Tarvzef\\Internet";
inline constexpr char kInternetSettingsValue[] = "Settings";

// The stored settings text, read anew from the current user's registry; empty when the key or the
// value is missing. A value that is not a string raises platform::RegistryError.
std::string ReadStoredSettingsText();

// The connection settings: an optional user proxy with user name and password, a switch that turns
// every proxy off, and three service-description entries that are kept but not used. One thread
// at a time.
class TVeskLIBInternetSettings {
 public:
  using TNotifyEvent = std::function<void(TVeskLIBInternetSettings* Sender)>;

  TVeskLIBInternetSettings() = default;

  const std::string& WSDLLocation() const { return FWSDLLocation; }
  void SetWSDLLocation(std::string value) { FWSDLLocation = std::move(value); }
  const std::string& WSDLService() const { return FWSDLService; }
  void SetWSDLService(std::string value) { FWSDLService = std::move(value); }
  const std::string& WSDLPort() const { return FWSDLPort; }
  void SetWSDLPort(std::string value) { FWSDLPort = std::move(value); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  const THTTPAddress& Proxy() const { return FProxy; }
  void SetProxy(const THTTPAddress& value) { FProxy = value; }

  // The stored flag, in force only while IgnoreProxy is false.
  bool UseUserProxy() const { return FUseUserProxy && !FIgnoreProxy; }
  void SetUseUserProxy(bool value) { FUseUserProxy = value; }
  bool IgnoreProxy() const { return FIgnoreProxy; }
  void SetIgnoreProxy(bool value) { FIgnoreProxy = value; }

  // The whole object as its stored text, and filling it from one. Assigning never fails: a text
  // that cannot be decoded leaves every field empty. OnChange fires after every assignment.
  std::string asString() const;
  void SetAsString(std::string_view stored);

  // The current user's system proxy, read from the registry on every call; FEnable tells whether
  // it is switched on. Never raises: an unreadable key counts as no system proxy.
  THTTPAddress SysProxy();

  // True when neither IgnoreProxy nor UseUserProxy holds and the system proxy is switched on.
  bool IsSysProxy();

  // The user proxy with FEnable equal to UseUserProxy.
  THTTPAddress GetProxy();

  TNotifyEvent OnChange;

 private:
  std::string FWSDLLocation;
  std::string FWSDLService;
  std::string FWSDLPort;
  THTTPAddress FProxy;
  std::string FUserName;
  std::string FPassword;
  bool FUseUserProxy = false;
  THTTPAddress FSysProxy;
  bool FIgnoreProxy = false;
};

}  // namespace vesklib

/*
 * Converts the connection settings to and from their stored text and reads the user's system proxy
 * from the registry. The stored form is lines of name=value pairs, encoded by EncodeSettingsText
 * and decoded by DecodeSettingsText. The proxy address moves between its fields and the Windows
 * proxy-server syntax in both directions. SysProxy and GetProxy both refresh FProxy.FEnable from
 * UseUserProxy before returning.
 */
#include "lib/UVeskLIBInternetSettings.h"

#include <sstream>

#include "lib/TStringList.h"
#include "lib/UBase64.h"
#include "lib/UVeskZlib.h"
#include "platform/Registry.h"
#include "platform/Utf.h"

namespace vesklib {
namespace {

constexpr char kSystemProxyKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

int Base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 that skips every character outside the alphabet (line breaks, blanks, padding), so that a
// value someone wrapped or padded oddly still decodes.
std::string DecodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Base64DigitValue(c);
    if (v < 0) continue;
    // Only the low bits are ever read, because bits stays below 8 before each append of 6. Four
    // digits make three bytes, and fewer than 8 leftover bits (padding, a truncated tail) are
    // dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// CR, LF and CR LF each end a line.
TStringList SplitLines(std::string_view text) {
  TStringList lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.Add(std::string(text.substr(start, i - start)));
    // CR LF counts as one break, so "a\r\nb" gives two lines and not an empty third.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break becomes a line, but a trailing break adds no empty line.
  if (start < text.size()) lines.Add(std::string(text.substr(start)));
  return lines;
}

void AppendHostPort(std::string& out, const std::string& host, const std::string& port) {
  out += host;
  if (!port.empty()) out += ":" + port;
}

}  // namespace

std::string HTTPAddressToText(const THTTPAddress& address) {
  std::string out;
  // Example: one proxy p on port 8080 gives "p:8080"; separate proxies p:8080 and q with no port
  // give "http=p:8080;https=q".
  if (!address.FSameSettings) out = "http=";
  AppendHostPort(out, address.FAddressHTTP, address.FPortHTTP);
  if (!address.FSameSettings) {
    out += ";https=";
    AppendHostPort(out, address.FAddressHTTPS, address.FPortHTTPS);
  }
  return out;
}

void SplitHostPort(std::string_view text, std::string& host, std::string& port) {
  const size_t colon = text.find(':');
  host = std::string(text.substr(0, colon));
  port = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
}

void HTTPAddressFromText(THTTPAddress& address, std::string_view text) {
  // "https=" does not contain "http=", so only a text naming an http item takes the list path.
  if (text.find("http=") == std::string_view::npos) {
    SplitHostPort(text, address.FAddressHTTP, address.FPortHTTP);
    address.FSameSettings = true;
    return;
  }
  TStringList items;
  size_t start = 0;
  for (;;) {
    // For the last item semicolon is npos, and substr clamps the oversized length to the end of
    // the text.
    const size_t semicolon = text.find(';', start);
    items.Add(std::string(text.substr(start, semicolon - start)));
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  // An item that is absent gives an empty host and port. For "ftp=f:21;http=p:80;https=q:443" the
  // result is p/80 and q/443, and the ftp item is ignored.
  SplitHostPort(items.Value("http"), address.FAddressHTTP, address.FPortHTTP);
  SplitHostPort(items.Value("https"), address.FAddressHTTPS, address.FPortHTTPS);
  address.FSameSettings = false;
}

std::string EncodeSettingsText(std::string_view text) {
  if (text.empty()) return {};
  // The order is UTF-16LE bytes, then level-9 zlib, then Base64; DecodeSettingsText undoes these
  // steps in reverse.
  return Base64Encode(DeflateZlib(platform::Utf8ToUtf16Le(text), 9));
}

std::string DecodeSettingsText(std::string_view stored) {
  if (stored.empty()) return {};
  std::ostringstream utf16;
  if (!InflateZlib(DecodeBase64Lenient(stored), utf16)) {
    throw ESettingsDecodeError("The stored connection settings are damaged");
  }
  return platform::Utf16LeToUtf8(utf16.str());
}

std::string ReadStoredSettingsText() {
  return platform::Registry(platform::RegistryRoot::CurrentUser).ReadString(kInternetSettingsKey, kInternetSettingsValue);
}

std::string TVeskLIBInternetSettings::asString() const {
  TStringList lines;
  lines.Add("WSDLLocation=" + FWSDLLocation);
  lines.Add("WSDLService=" + FWSDLService);
  lines.Add("WSDLPort=" + FWSDLPort);
  lines.Add("Proxy=" + HTTPAddressToText(FProxy));
  lines.Add("UserName=" + FUserName);
  lines.Add("Password=" + FPassword);
  // The flags are written only when set; SetAsString reads an absent flag as false, so the text
  // round-trips.
  if (FUseUserProxy) lines.Add("UseUserProxy=1");
  if (FIgnoreProxy) lines.Add("IgnoreProxy=1");
  return EncodeSettingsText(lines.Text());
}

void TVeskLIBInternetSettings::SetAsString(std::string_view stored) {
  TStringList lines;
  try {
    // After a failure lines stays empty, so every field becomes empty and the Proxy text "" leaves
    // a single proxy with an empty host.
    lines = SplitLines(DecodeSettingsText(stored));
  } catch (const std::exception&) {
    // A damaged value reads as no settings at all, as the host programs' own reader does.
  }
  FWSDLLocation = lines.Value("WSDLLocation");
  FWSDLService = lines.Value("WSDLService");
  FWSDLPort = lines.Value("WSDLPort");
  FUserName = lines.Value("UserName");
  FPassword = lines.Value("Password");
  HTTPAddressFromText(FProxy, lines.Value("Proxy"));
  FUseUserProxy = lines.Value("UseUserProxy") == "1";
  FIgnoreProxy = lines.Value("IgnoreProxy") == "1";
  // OnChange fires once, after all fields are assigned, including when decoding failed.
  if (OnChange) OnChange(this);
}

THTTPAddress TVeskLIBInternetSettings::SysProxy() {
  FSysProxy.FEnable = false;
  std::string server;
  try {
    const platform::Registry hkcu(platform::RegistryRoot::CurrentUser);
    const auto enable = hkcu.ReadValue(kSystemProxyKey, "ProxyEnable");
    // Only an integer value of exactly 1 switches the proxy on; any other type or number means
    // off.
    if (enable && enable->IsInteger() && enable->number == 1) {
      const auto value = hkcu.ReadValue(kSystemProxyKey, "ProxyServer");
      // The proxy can count as on with an empty server when ProxyServer is missing or not a
      // string.
      if (value && value->IsString()) server = value->text;
      FSysProxy.FEnable = true;
    }
  } catch (const platform::RegistryError&) {
    // An unreadable hive is a key that cannot be opened: no system proxy.
    FSysProxy.FEnable = false;
    server.clear();
  }
  // HTTPAddressFromText leaves FEnable alone, so the flag set above survives the parse.
  HTTPAddressFromText(FSysProxy, server);
  FProxy.FEnable = UseUserProxy();
  return FSysProxy;
}

bool TVeskLIBInternetSettings::IsSysProxy() {
  // When the user proxy or the ignore switch decides the answer, the registry is never read.
  if (IgnoreProxy() || UseUserProxy()) return false;
  return SysProxy().FEnable;
}

THTTPAddress TVeskLIBInternetSettings::GetProxy() {
  FProxy.FEnable = UseUserProxy();
  return FProxy;
}

}  // namespace vesklib

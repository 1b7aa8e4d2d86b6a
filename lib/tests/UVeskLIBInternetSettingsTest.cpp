/*
 * Checks how settings text is stored and read back. EncodeSettingsText and DecodeSettingsText turn
 * text into one line of Base64 and back, and the exact stored form of a fixed text is compared.
 * TVeskLIBInternetSettings turns decoded key=value lines into its fields and writes them back. The
 * proxy address text forms are checked, and so are the system proxy and stored-settings reads from
 * a registry hive file that each RegistryFixture test points TARVZEF_REGISTRY_HKCU at.
 */
#include "lib/UVeskLIBInternetSettings.h"

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

namespace vesklib {
namespace {

using testsupport::EnvVar;
using testsupport::TempDir;

// The stored form of kFixedText as the host programs write it (zlib level 9 of the UTF-16LE bytes,
// Base64), computed independently with Python's zlib and base64 modules.
constexpr char kFixedText[] =
    "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\nProxy=proxy.firma.pl:8080\r\nUserName=jan\r\n"
    "Password=tajne\r\nUseUserProxy=1\r\n";
// Both constants must change together: ExactStoredFormOfAFixedText compares them exactly, and the
// wrapping and damage tests build their inputs from kFixedStored.
constexpr char kFixedStored[] =
    "eNpVjU0LglAURM9a6K+I7SJo11JEkHhrUQPFj3hK6b9vvFkYlwfz5ty548i4EmsGCnImaqmeCwcC3EYzKjxPsULqn6Xa98p93FR6YGbR"
    "//HTIXdlPZ0aQvktZ05E9tbUjdEaEvHOGhqpfruYi468rKcUm+Q0otUu+72w7z8afwOGrCU8";
// "Zażółć" in UTF-16LE followed by one stray byte 0x41, compressed and encoded the same way.
constexpr char kOddByteStored[] = "eNqLYkhkqGH8zODEyM7oCAAVeQK4";

// Lets the tables write settings as plain text, while SetAsString still gets the encoded form and
// so runs the same decode that a stored value would.
std::string Stored(const std::string& text) { return EncodeSettingsText(text); }

// The cases cover empty text, Polish letters, a character outside the BMP (a surrogate pair in
// UTF-16LE) and a 20000-character line, so both the UTF-16 conversion and a long compressed stream
// are exercised.
TEST(SettingsCodec, RoundTrips) {
  const std::string cases[] = {
      "",
      "Password=Zażółć gęślą jaźń\r\n",
      "UserName=\xF0\x9F\x98\x80 outside the BMP\r\n",
      "Password=" + std::string(20000, 'p') + "ąę\r\n",
  };
  for (const std::string& text : cases) {
    const std::string stored = EncodeSettingsText(text);
    // Empty text, and only empty text, gives an empty stored form.
    EXPECT_EQ(stored.empty(), text.empty());
    // The allowed set is the standard Base64 alphabet with '=' padding, so any line break or other
    // character in the output fails this check.
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "one line of Base64 for " << text.substr(0, 30);
    EXPECT_EQ(DecodeSettingsText(stored), text);
  }
}

TEST(SettingsCodec, ExactStoredFormOfAFixedText) {
  EXPECT_EQ(EncodeSettingsText(kFixedText), kFixedStored);
  EXPECT_EQ(DecodeSettingsText(kFixedStored), kFixedText);

  // An object built field by field must serialize to the same stored form. The proxy has
  // FSameSettings true so that it is written as one host:port and not in the two-proxy form.
  TVeskLIBInternetSettings s;
  s.SetProxy({.FPortHTTP = "8080", .FAddressHTTP = "proxy.firma.pl", .FSameSettings = true});
  s.SetUserName("jan");
  s.SetPassword("tajne");
  s.SetUseUserProxy(true);
  EXPECT_EQ(s.asString(), kFixedStored);
}

TEST(SettingsCodec, SkipsCharactersOutsideTheAlphabet) {
  std::string wrapped;
  const std::string stored = kFixedStored;
  // Puts CRLF after every 20th character and " \t!" after the characters at indexes 7, 40, 73 and
  // so on. The decoder must skip stray punctuation as well as whitespace.
  for (size_t i = 0; i < stored.size(); ++i) {
    wrapped += stored[i];
    if (i % 20 == 19) wrapped += "\r\n";
    if (i % 33 == 7) wrapped += " \t!";
  }
  EXPECT_EQ(DecodeSettingsText(wrapped), kFixedText);
}

// An odd number of UTF-16LE bytes leaves half a character at the end, and the decoder drops it
// instead of failing.
TEST(SettingsCodec, DropsAnOddLastByte) { EXPECT_EQ(DecodeSettingsText(kOddByteStored), "Zażółć"); }

TEST(SettingsCodec, DamagedStreamsRaise) {
  std::string flipped = kFixedStored;
  // The ternary makes sure the character at index 40 always changes. It stays inside the alphabet,
  // so the Base64 still decodes and only the zlib layer can catch the damage.
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  const std::string damaged[] = {
      "not a zlib stream at all",
      std::string(kFixedStored).substr(0, 60),  // cut short
      flipped,                                  // checksum or data broken
  };
  for (const std::string& stored : damaged) {
    EXPECT_THROW(DecodeSettingsText(stored), ESettingsDecodeError) << stored;
  }
}

// Flattened view of one parsed object, so the table can compare each field on its own under its
// case name.
struct ParsedSettings {
  std::string wsdl_location, user, password, proxy_host, proxy_port;
  bool same_settings = false, use_user_proxy = false, ignore_proxy = false;
};

ParsedSettings Parse(const std::string& text) {
  TVeskLIBInternetSettings s;
  s.SetAsString(Stored(text));
  return {s.WSDLLocation(),        s.UserName(),         s.Password(),     s.Proxy().FAddressHTTP,
          s.Proxy().FPortHTTP,     s.Proxy().FSameSettings, s.UseUserProxy(), s.IgnoreProxy()};
}

// A flag is on only for exactly "1": "true", "yes", " 1" and "1 " read as off. With both flags
// set, only IgnoreProxy reads as on. Names match in any case, and a value is split only at its
// first '=' ("a=b"). same_settings is true unless the proxy is in the per-scheme form, even when
// no Proxy line exists. In that form only the http part lands in the proxy host and port.
TEST(SettingsText, ParsingTable) {
  struct Case {
    const char* name;
    std::string text;
    ParsedSettings want;
  };
  const Case cases[] = {
      {"all fields", "WSDLLocation=http://x/y?wsdl\r\nProxy=p:3128\r\nUserName=jan\r\nPassword=a=b\r\nUseUserProxy=1\r\n",
       {"http://x/y?wsdl", "jan", "a=b", "p", "3128", true, true, false}},
      {"both flags: ignore wins", "UseUserProxy=1\r\nIgnoreProxy=1\r\n", {.same_settings = true, .ignore_proxy = true}},
      {"flag word", "UseUserProxy=true\r\nIgnoreProxy=yes\r\n", {.same_settings = true}},
      {"flag with a blank", "UseUserProxy= 1\r\nIgnoreProxy=1 \r\n", {.same_settings = true}},
      {"names in other cases", "username=ola\r\nPASSWORD=x\r\nproxy=h:1\r\nuseuserproxy=1\r\n",
       {"", "ola", "x", "h", "1", true, true, false}},
      {"first of two lines wins", "UserName=first\r\nUserName=second\r\n", {.user = "first", .same_settings = true}},
      {"LF line ends", "UserName=u\nPassword=p\nUseUserProxy=1", {"", "u", "p", "", "", true, true, false}},
      {"CR line ends", "UserName=u\rPassword=p\rIgnoreProxy=1\r", {"", "u", "p", "", "", true, false, true}},
      {"mixed line ends", "UserName=u\r\n\r\nPassword=p\n\rProxy=q\r", {"", "u", "p", "q", "", true, false, false}},
      {"separate proxies", "Proxy=http=a:1;https=b:2\r\n", {.proxy_host = "a", .proxy_port = "1"}},
  };
  for (const Case& c : cases) {
    const ParsedSettings got = Parse(c.text);
    EXPECT_EQ(got.wsdl_location, c.want.wsdl_location) << c.name;
    EXPECT_EQ(got.user, c.want.user) << c.name;
    EXPECT_EQ(got.password, c.want.password) << c.name;
    EXPECT_EQ(got.proxy_host, c.want.proxy_host) << c.name;
    EXPECT_EQ(got.proxy_port, c.want.proxy_port) << c.name;
    EXPECT_EQ(got.same_settings, c.want.same_settings) << c.name;
    EXPECT_EQ(got.use_user_proxy, c.want.use_user_proxy) << c.name;
    EXPECT_EQ(got.ignore_proxy, c.want.ignore_proxy) << c.name;
  }
}

// UseUserProxy reads false here, yet asString writes both flag lines as stored, so a load and save
// loses neither. Proxy is written empty because parsing set FSameSettings.
TEST(SettingsText, BothFlagsAreWrittenBackAsStored) {
  TVeskLIBInternetSettings s;
  s.SetAsString(Stored("UseUserProxy=1\r\nIgnoreProxy=1\r\n"));
  EXPECT_FALSE(s.UseUserProxy());
  EXPECT_EQ(DecodeSettingsText(s.asString()),
            "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\nProxy=\r\nUserName=\r\nPassword=\r\nUseUserProxy=1\r\n"
            "IgnoreProxy=1\r\n");
}

TEST(SettingsText, EmptyOrDamagedTextGivesAnEmptyObjectAndOneChange) {
  // Covers an empty value and two values the test names as damaged. OnChange is attached only
  // after the first SetAsString, so the one change counted comes from the reset to an empty
  // object.
  for (const std::string& stored : {std::string(), std::string("!!!! not base64 of zlib"), std::string("QUJD")}) {
    TVeskLIBInternetSettings s;
    s.SetAsString(Stored("UserName=old\r\nPassword=old\r\nUseUserProxy=1\r\nIgnoreProxy=1\r\nProxy=h:1\r\n"));
    int changes = 0;
    s.OnChange = [&](TVeskLIBInternetSettings* sender) {
      EXPECT_EQ(sender, &s);
      ++changes;
    };
    s.SetAsString(stored);
    EXPECT_EQ(changes, 1) << stored;
    EXPECT_EQ(s.UserName(), "") << stored;
    EXPECT_EQ(s.Password(), "") << stored;
    EXPECT_EQ(s.Proxy().FAddressHTTP, "") << stored;
    EXPECT_FALSE(s.UseUserProxy()) << stored;
    EXPECT_FALSE(s.IgnoreProxy()) << stored;
  }
}

// Flag lines are written only when set, so a new object gives six lines where the two-flag object
// above gives eight.
TEST(SettingsText, NewObjectWritesTheSixLines) {
  // A new object's proxy address has FSameSettings false, so it is written in the two-proxy form.
  EXPECT_EQ(DecodeSettingsText(TVeskLIBInternetSettings().asString()),
            "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\nProxy=http=;https=\r\nUserName=\r\nPassword=\r\n");
}

// The text is split at its first ':' ("h:1:2" gives the port "1:2"). A lowercase "http=" starts
// the per-scheme form even without ';', but "HTTP=h:1" is one host named "HTTP=h". In the
// per-scheme form, an unknown scheme is skipped, a missing https part clears the HTTPS fields, and
// " https" after a blank does not match. HTTPAddressToText always writes both parts of that form.
TEST(HTTPAddress, TextFormsTable) {
  struct Case {
    const char* text;
    THTTPAddress want;  // FEnable and the previous HTTPS fields are those of kBefore
    const char* back;
  };
  const THTTPAddress kBefore{.FEnable = true, .FAddressHTTPS = "old-https", .FPortHTTPS = "9"};
  const Case cases[] = {
      {"proxy:8080", {"8080", "proxy", true, "old-https", "9", true}, "proxy:8080"},
      {"proxy", {"", "proxy", true, "old-https", "9", true}, "proxy"},
      {"", {"", "", true, "old-https", "9", true}, ""},
      {"h:1:2", {"1:2", "h", true, "old-https", "9", true}, "h:1:2"},
      {"HTTP=h:1", {"1", "HTTP=h", true, "old-https", "9", true}, "HTTP=h:1"},
      {"http=a:80;https=b:443", {"80", "a", true, "b", "443", false}, "http=a:80;https=b:443"},
      {"http=a:80", {"80", "a", true, "", "", false}, "http=a:80;https="},
      {"ftp=f:21;https=b:443;http=a", {"", "a", true, "b", "443", false}, "http=a;https=b:443"},
      {"http=a:80; https=b:443", {"80", "a", true, "", "", false}, "http=a:80;https="},
  };
  for (const Case& c : cases) {
    THTTPAddress address = kBefore;
    HTTPAddressFromText(address, c.text);
    EXPECT_EQ(address, c.want) << c.text;
    EXPECT_EQ(HTTPAddressToText(address), c.back) << c.text;
  }
}

// A missing part stays empty: with no ':' the port is empty, and with a leading ':' the host is
// empty.
TEST(HTTPAddress, SplitHostPort) {
  std::string host, port;
  SplitHostPort("host:81", host, port);
  EXPECT_EQ(host + "|" + port, "host|81");
  SplitHostPort("host", host, port);
  EXPECT_EQ(host + "|" + port, "host|");
  SplitHostPort(":81", host, port);
  EXPECT_EQ(host + "|" + port, "|81");
}

// Each test gets a fresh directory, and the hive file starts absent. Declaration order matters:
// dir_ is built before hive_ uses it, and hive_ before hkcu_.
class RegistryFixture : public ::testing::Test {
 protected:
  // Adds the header of a .reg export, so body holds keys and values in that format.
  void WriteHive(const std::string& body) {
    testsupport::WriteFile(hive_, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
  }

  TempDir dir_;
  std::string hive_ = dir_ / "HKCU.reg";
  EnvVar hkcu_{"TARVZEF_REGISTRY_HKCU", hive_};
};

using SystemProxy = RegistryFixture;

// The proxy counts as enabled only for ProxyEnable as dword 1 under the Internet Settings key. A
// value of 2, a string "1" or another key all read as off. When off, the server text is not
// reported either. When on without ProxyServer, the address stays empty.
TEST_F(SystemProxy, FromRegistryFixtures) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n";
  struct Case {
    const char* name;
    std::string hive;  // empty: no hive file
    bool enable;
    std::string host, port, https_host;
    bool same;
  };
  const Case cases[] = {
      {"no hive", "", false, "", "", "", true},
      {"on", key + "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"sys:3128\"\r\n", true, "sys", "3128", "", true},
      {"separate", key + "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"http=a:1;https=b:2\"\r\n", true, "a", "1",
       "b", false},
      {"off", key + "\"ProxyEnable\"=dword:00000000\r\n\"ProxyServer\"=\"sys:3128\"\r\n", false, "", "", "", true},
      {"two", key + "\"ProxyEnable\"=dword:00000002\r\n\"ProxyServer\"=\"sys:3128\"\r\n", false, "", "", "", true},
      {"string flag", key + "\"ProxyEnable\"=\"1\"\r\n\"ProxyServer\"=\"sys:3128\"\r\n", false, "", "", "", true},
      {"no server", key + "\"ProxyEnable\"=dword:00000001\r\n", true, "", "", "", true},
      {"other key", "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"ProxyEnable\"=dword:00000001\r\n", false, "", "", "", true},
  };
  for (const Case& c : cases) {
    // Removing the file first keeps a hive from one case out of the next, which also makes "no
    // hive" mean no file.
    std::filesystem::remove(hive_);
    if (!c.hive.empty()) WriteHive(c.hive);
    TVeskLIBInternetSettings s;
    const THTTPAddress sys = s.SysProxy();
    EXPECT_EQ(sys.FEnable, c.enable) << c.name;
    EXPECT_EQ(sys.FAddressHTTP, c.host) << c.name;
    EXPECT_EQ(sys.FPortHTTP, c.port) << c.name;
    EXPECT_EQ(sys.FAddressHTTPS, c.https_host) << c.name;
    EXPECT_EQ(sys.FSameSettings, c.same) << c.name;
    EXPECT_EQ(s.IsSysProxy(), c.enable) << c.name;
    // IsSysProxy is false whenever UseUserProxy or IgnoreProxy is set, whatever the hive says.
    s.SetUseUserProxy(true);
    EXPECT_FALSE(s.IsSysProxy()) << c.name;
    s.SetUseUserProxy(false);
    s.SetIgnoreProxy(true);
    EXPECT_FALSE(s.IsSysProxy()) << c.name;
  }
}

// FEnable follows UseUserProxy until IgnoreProxy turns it off, as in ParsingTable, while the
// parsed address is kept.
TEST_F(SystemProxy, GetProxyCarriesUseUserProxy) {
  TVeskLIBInternetSettings s;
  s.SetAsString(Stored("Proxy=p:1\r\nUseUserProxy=1\r\n"));
  EXPECT_TRUE(s.GetProxy().FEnable);
  s.SetIgnoreProxy(true);
  EXPECT_FALSE(s.GetProxy().FEnable);
  EXPECT_EQ(s.GetProxy().FAddressHTTP, "p");
}

using StoredSettings = RegistryFixture;

// Gives empty when the value is absent and the stored string unchanged when present. A value of
// another type, such as a dword, throws RegistryError.
TEST_F(StoredSettings, ReadFromTheCurrentUser) {
  EXPECT_EQ(ReadStoredSettingsText(), "");
  WriteHive("[HKEY_CURRENT_USER\\Software\\Tarvzef\\Internet]\r\n\"Settings\"=\"" + std::string(kFixedStored) + "\"\r\n");
  EXPECT_EQ(ReadStoredSettingsText(), kFixedStored);
  WriteHive("[HKEY_CURRENT_USER\\Software\\Tarvzef\\Internet]\r\n\"Settings\"=dword:00000001\r\n");
  EXPECT_THROW(ReadStoredSettingsText(), platform::RegistryError);
}

}  // namespace
}  // namespace vesklib

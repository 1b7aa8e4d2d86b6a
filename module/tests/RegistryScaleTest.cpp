#include <gtest/gtest.h>

#include <chrono>

#include "lib/UModuleSettings.h"
#include "module/UDorvane.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A regedit export of the module's settings, pointing both gateways at a port where nothing
// listens, after `filler` keys of other programs.
std::string Hive(int filler, int port, const std::string& namespace_host) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  text.reserve(static_cast<size_t>(filler) * 80 + 512);
  for (int i = 0; i < filler; ++i) {
    text += "[HKEY_CURRENT_USER\\Software\\Inny\\Program\\Klucz" + std::to_string(i) + "]\r\n\"Wartosc\"=\"" +
            std::to_string(i) + "\"\r\n\r\n";
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return text + "[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n\"GatewayHost\"=\"" + host +
         "\"\r\n\"GatewayTestHost\"=\"" + host + "\"\r\n\"DocumentServiceHost\"=\"" + host +
         "\"\r\n\"DocumentServiceTestHost\"=\"" + host + "\"\r\n\"DocumentServiceNamespaceHost\"=\"" + namespace_host +
         "\"\r\n";
}

// A refreshing status query of a number outside the list, refused at once by the closed port.
Clock::duration RefreshingGetStatus() {
  const char *ref = nullptr, *txt = nullptr, *upo = nullptr, *err = nullptr;
  int32_t status = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(GetStatusCore("NR-1", &ref, &status, &txt, &upo, true, true, &err));
  return Clock::now() - start;
}

TEST(RegistryScale, AHugeHiveCostsAStatusQueryNoMoreThanAnEmptyOne) {
  testsupport::TempDir dir;
  testsupport::EnvVar hkcu("TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg");
  testsupport::EnvVar hklm("TARVZEF_REGISTRY_HKLM", dir / "HKLM.reg");
  const int port = testsupport::FreeLoopbackPort();

  testsupport::WriteFile(dir / "HKCU.reg", Hive(0, port, "ns.test"));
  RefreshingGetStatus();
  const auto small = RefreshingGetStatus();

  testsupport::WriteFile(dir / "HKCU.reg", Hive(100000, port, "ns.test"));
  RefreshingGetStatus();  // the new file is parsed once here
  const auto huge = RefreshingGetStatus();
  EXPECT_LT(huge, small * 3 + std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(huge).count() << " ms against "
      << std::chrono::duration_cast<std::chrono::milliseconds>(small).count() << " ms";

  // A value changed in the file between two reads is seen.
  EXPECT_EQ(module_settings::DocumentServiceNamespace(), "http://ns.test/schematy/DI/UslugiUBD/2013/11/05");
  testsupport::WriteFile(dir / "HKCU.reg", Hive(100000, port, "ns.tesx"));
  EXPECT_EQ(module_settings::DocumentServiceNamespace(), "http://ns.tesx/schematy/DI/UslugiUBD/2013/11/05");
  ResetModuleState();
}

}  // namespace

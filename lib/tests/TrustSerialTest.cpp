// The trust that a server-certificate check decides under: its serial number changes exactly when
// the certificate stores or the system's CA bundle do, and a change of the bundle counts for the
// checks that read the stores however it was first seen.
#include "lib/TElX509CertificateValidator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace vesklib {
namespace {

using testsupport::CertificateSpec;
using testsupport::TestCertificate;

CertificateSpec CaSpec(const std::string& name) { return {.common_name = name, .is_ca = true, .not_after_days = 3650}; }

TEST(TrustSerial, ChangesWithTheStoresAndTheBundle) {
  testsupport::TempDir dir;
  testsupport::EnvVar stores("TARVZEF_CERTSTORES", dir / "stores");
  const std::string bundle = dir / "bundle.pem";
  testsupport::EnvVar bundle_file("SSL_CERT_FILE", bundle);
  const TestCertificate first_ca = testsupport::MakeCertificate(CaSpec("First bundle CA"));
  const TestCertificate later_ca = testsupport::MakeCertificate(CaSpec("A later bundle's CA"));
  const TestCertificate server = testsupport::MakeCertificate(
      {.common_name = "localhost", .dns_names = {"localhost"}}, &later_ca);
  testsupport::WriteFile(bundle, first_ca.cert_pem);

  // A check of the server's chain as the HTTPS client makes it; its trust's serial goes to serial.
  const auto server_accepted = [&](uint64_t& serial) {
    TElX509CertificateValidator validator;
    validator.InitializeWinStorages();
    serial = validator.TrustSerial();
    TSBCertificateValidity validity;
    TSBCertificateValidityReasons reasons;
    validator.ValidateForSSL({server.cert_der}, "localhost", std::chrono::system_clock::now(), validity, reasons);
    return validity == TSBCertificateValidity::cvOk;
  };
  uint64_t first = 0, again = 0, with_root = 0, with_bundle = 0;
  EXPECT_FALSE(server_accepted(first));
  EXPECT_NE(first, 0u);
  EXPECT_FALSE(server_accepted(again));
  EXPECT_EQ(again, first) << "nothing changed";

  testsupport::InstallCertificate((dir / "stores"), "CurrentUser", "Root", "other",
                                  testsupport::MakeCertificate(CaSpec("Another CA")));
  EXPECT_FALSE(server_accepted(with_root));
  EXPECT_GT(with_root, again) << "a Root store changed";

  // The new bundle is seen first by the check of a signing certificate, which reads no stores.
  testsupport::WriteFile(bundle, later_ca.cert_pem);
  TSBCertificateValidity validity;
  TSBCertificateValidityReasons reasons;
  TElX509CertificateValidator().Validate(server.cert_der, std::chrono::system_clock::now(), validity, reasons);
  EXPECT_TRUE(server_accepted(with_bundle)) << "the server's CA is in the bundle now";
  EXPECT_GT(with_bundle, with_root) << "the bundle changed";
}

}  // namespace
}  // namespace vesklib

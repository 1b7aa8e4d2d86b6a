// The system's CA bundle under the server-certificate check: a change of the bundle counts for
// the checks that read the certificate stores however it was first seen, and the certificates
// found through it are handed to the chain check without leaking a reference.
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

TEST(TrustBundle, AChangeSeenFirstWithoutTheStoresCountsForTheChecksWithThem) {
  testsupport::TempDir dir;
  testsupport::EnvVar stores("TARVZEF_CERTSTORES", dir / "stores");
  const std::string bundle = dir / "bundle.pem";
  testsupport::EnvVar bundle_file("SSL_CERT_FILE", bundle);
  const TestCertificate first_ca = testsupport::MakeCertificate(CaSpec("First bundle CA"));
  const TestCertificate later_ca = testsupport::MakeCertificate(CaSpec("A later bundle's CA"));
  const TestCertificate server = testsupport::MakeCertificate(
      {.common_name = "localhost", .dns_names = {"localhost"}}, &later_ca);
  testsupport::WriteFile(bundle, first_ca.cert_pem);

  // A check of the server's chain as the HTTPS client makes it, with the stores.
  const auto server_accepted = [&] {
    TElX509CertificateValidator validator;
    validator.InitializeWinStorages();
    TSBCertificateValidity validity;
    TSBCertificateValidityReasons reasons;
    validator.ValidateForSSL({server.cert_der}, "localhost", std::chrono::system_clock::now(), validity, reasons);
    return validity == TSBCertificateValidity::cvOk;
  };
  EXPECT_FALSE(server_accepted());
  testsupport::InstallCertificate((dir / "stores"), "CurrentUser", "Root", "other",
                                  testsupport::MakeCertificate(CaSpec("Another CA")));
  EXPECT_FALSE(server_accepted()) << "a Root store changed, the bundle did not";

  // The new bundle is seen first by the check of a signing certificate, which reads no stores.
  testsupport::WriteFile(bundle, later_ca.cert_pem);
  TSBCertificateValidity validity;
  TSBCertificateValidityReasons reasons;
  TElX509CertificateValidator().Validate(server.cert_der, std::chrono::system_clock::now(), validity, reasons);
  EXPECT_EQ(validity, TSBCertificateValidity::cvOk);
  EXPECT_TRUE(server_accepted()) << "the server's CA is in the bundle now";
  EXPECT_TRUE(server_accepted()) << "and stays there";
}

}  // namespace
}  // namespace vesklib

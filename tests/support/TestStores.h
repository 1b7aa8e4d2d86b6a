#pragma once

#include <string>

#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

class TCertList;

namespace testsupport {

// A certificate-store root with the signing certificates the tests use, made by
// TestCertificates.h, and $TARVZEF_CERTSTORES pointing at it. Link dorvane_test_stores.
//   CurrentUser/Root:   the test CA ("Test CA Dorvane", O "Tarvzef Test"), the second CA ("Centrum Łódź")
//   CurrentUser/My:     a_signer.p12         valid, issued by the test CA, personal attributes
//                       b_expired.pem/.key   expired
//                       c_notyet.pem/.key    not yet valid
//                       d_selfsigned.pem/.key self-signed
//                       e_unknown.pem/.key   issued by a CA in no store (expired too)
//                       f_ec.pem/.key        EC key, issued by the test CA
//                       g_x25519.pem         key-agreement key only (cannot sign)
//                       h_lodz.pem/.key      issued by the second CA, RSA
//   CurrentUser/TrustedPeople: t_person.pem/.key, valid, friendly name "Zaufana Osoba"
//   LocalMachine/My:    a_signer.p12 again (the same certificate at a second location)
// The keys are RSA unless named otherwise; both CAs have ca_key, the leaves signer_key.
struct TestStores {
  TestStores();

  TempDir dir;
  std::string root;
  EnvVar env;
  Key ca_key, signer_key, ec_key;
  TestCertificate ca, lodz_ca, signer, expired, notyet, selfsigned, unknown, ec, x25519, lodz, person;

  std::string Path(const std::string& relative) const { return root + "/" + relative; }

  // A signing certificate for spec, with signer_key unless spec names a key, issued by issuer (the
  // test CA when null).
  TestCertificate Issue(CertificateSpec spec, const TestCertificate* issuer = nullptr) const;

  // Runs `xmlsec1 --verify` on a signature document against the two test CAs; true when it
  // verifies. The command line's messages go to output.
  bool Verifies(const std::string& document, std::string* output = nullptr) const;
};

// The line of a certificate list whose caption holds caption_part; -1 when none does.
int CertificateLineOf(TCertList& list, const std::string& caption_part);
// Chooses that line as the list's certificate; false, choosing nothing, when there is none.
bool ChooseCertificate(TCertList& list, const std::string& caption_part);

}  // namespace testsupport

#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

class TCertList;
struct evp_pkey_st;
struct x509_st;

// Certificates made at test time with OpenSSL, and a certificate-store root that holds them.
namespace testcerts {

using Key = std::shared_ptr<evp_pkey_st>;
using Cert = std::shared_ptr<x509_st>;

Key NewRsaKey(int bits = 2048);
Key NewEcKey();
Key NewX25519Key();

// A name attribute given by its raw DER value (any ASN.1 type, e.g. a postal-address SEQUENCE).
struct RawAttribute {
  std::string oid;
  int asn1_type;     // V_ASN1_...
  std::string data;  // the content octets of a string type, the whole encoding otherwise
};

struct CertSpec {
  // Attributes of the subject in order: (short name or dotted oid, UTF-8 value).
  std::vector<std::pair<std::string, std::string>> subject;
  std::vector<RawAttribute> raw_subject;
  long serial = 1;
  long not_before_days = -1;  // relative to now
  long not_after_days = 365;
  bool ca = false;
  std::string subject_alt_name;    // OpenSSL config form, "email:jan@example.pl"
  bool qc_statements = false;      // the qcStatements extension with QcCompliance
  bool policies_critical = false;  // a critical certificate-policies extension
  bool policies = false;           // a non-critical certificate-policies extension
};

// Issues a certificate for the key; issuer null makes it self-signed with the key.
Cert MakeCertificate(const CertSpec& spec, const Key& key, const Cert& issuer = nullptr,
                     const Key& issuer_key = nullptr);

std::string Der(const Cert& cert);
std::string Pem(const Cert& cert);

void WriteCertificatePem(const std::string& path, const Cert& cert);
// Writes the key unencrypted with mode 0600, or encrypted with a password.
void WriteKeyPem(const std::string& path, const Key& key, const char* password = nullptr, int mode = 0600);
// Writes a PKCS#12 file with an empty password.
void WritePkcs12(const std::string& path, const Cert& cert, const Key& key);

// A store root with the certificates the tests use, and $TARVZEF_CERTSTORES pointing at it.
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
struct TestStores {
  TestStores();

  testsupport::TempDir dir;
  std::string root;
  testsupport::EnvVar env;
  Key ca_key, signer_key, ec_key;
  Cert ca, lodz_ca, signer, expired, notyet, selfsigned, unknown, ec, x25519, lodz, person;

  std::string Path(const std::string& relative) const { return root + "/" + relative; }

  // Runs `xmlsec1 --verify` on a signature document against the two test CAs; true when it
  // verifies. The command line's messages go to output.
  bool Verifies(const std::string& document, std::string* output = nullptr) const;
};

// The line of a certificate list whose caption holds caption_part; -1 when none does.
int CertificateLineOf(TCertList& list, const std::string& caption_part);
// Chooses that line as the list's certificate; false, choosing nothing, when there is none.
bool ChooseCertificate(TCertList& list, const std::string& caption_part);

}  // namespace testcerts

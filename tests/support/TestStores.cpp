/*
 * Builds a certificate-store tree in a temporary folder and sets TARVZEF_CERTSTORES to its path.
 * The constructor makes three keys and two self-signed CAs, then leaf certificates through Issue,
 * which forces signing use, falls back to signer_key and defaults to the test CA. It then writes
 * them under CurrentUser and LocalMachine, and puts copies of both CA certificates at the root for
 * Verifies. Verifies checks a signed document with xmlsec1 against those two CA files, and the
 * free functions find and choose a certificate in a TCertList by part of its caption.
 */
#include "tests/support/TestStores.h"

#include <openssl/asn1.h>

#include "EDeklaracje/UCertList.h"

namespace testsupport {

// These initializers rely on declaration order: dir is built first, root is taken from it, and env
// is taken from root.
TestStores::TestStores() : root(dir.path().string()), env("TARVZEF_CERTSTORES", root) {
  ca_key = NewKey(KeyType::Rsa2048);
  signer_key = NewKey(KeyType::Rsa2048);
  ec_key = NewKey(KeyType::EcP256);
  // The unknown CA therefore signs with the same key the leaves hold.
  const Key other_ca_key = signer_key;  // the key of a CA that is in no store

  CertificateSpec ca_spec;
  ca_spec.subject = {{"C", "PL"}, {"O", "Tarvzef Test"}, {"CN", "Test CA Dorvane"}};
  ca_spec.is_ca = true;
  ca_spec.serial = 100;
  ca_spec.not_after_days = 3650;
  ca_spec.key = ca_key;
  ca = MakeCertificate(ca_spec);

  // The copy keeps ca_key, is_ca and the ten-year validity, so the two CAs differ only in subject
  // and serial.
  CertificateSpec lodz_spec = ca_spec;
  lodz_spec.subject = {{"C", "PL"}, {"O", "Centrum"}, {"CN", "Centrum Łódź"}};
  lodz_spec.serial = 101;
  lodz_ca = MakeCertificate(lodz_spec);

  // Two postal-address lines: a SEQUENCE of UTF8Strings, the second one 15 bytes long.
  const std::string address =
      std::string("\x30\x1F\x0C\x0C", 4) + "ul. Prosta 1" + std::string("\x0C\x0F", 2) + "00-950 Warszawa";
  CertificateSpec signer_spec;
  signer_spec.subject = {{"C", "PL"},
                         {"ST", "mazowieckie"},
                         {"L", "Warszawa"},
                         {"O", "Tarvzef Test"},
                         {"OU", "Podatki"},
                         {"CN", "Jan Kowalski"},
                         {"emailAddress", "jan@example.pl"},
                         {"GN", "Łukasz"},
                         {"SN", "Kowalski"},
                         {"serialNumber", "PNOPL-80010112345"}};
  signer_spec.raw_subject = {{"2.5.4.16", V_ASN1_SEQUENCE, address}, {"2.5.4.1", V_ASN1_UTF8STRING, "Pseudo"}};
  signer_spec.serial = 0x1234567890LL;
  signer_spec.email_addresses = {"jan@example.pl"};
  signer_spec.qc_statements = true;
  signer_spec.policies = true;
  // Issue makes this a Signing certificate, signed by the test CA, holding signer_key.
  signer = Issue(signer_spec);

  // Builds a spec with only C and CN, and validity in days from now; for example, expired runs
  // from 30 days ago to 1 day ago, and notyet from 10 to 40 days ahead.
  auto leaf = [&](const char* cn, long serial, long from, long to) {
    CertificateSpec s;
    s.subject = {{"C", "PL"}, {"CN", cn}};
    s.serial = serial;
    s.not_before_days = from;
    s.not_after_days = to;
    return s;
  };
  expired = Issue(leaf("Przeterminowany", 2, -30, -1));
  notyet = Issue(leaf("Przyszly", 3, 10, 40));
  CertificateSpec selfsigned_spec = leaf("Samopodpisany", 4, -1, 30);
  selfsigned_spec.use = CertificateUse::Signing;
  selfsigned_spec.key = signer_key;
  // MakeCertificate is called directly with no issuer, so the certificate is self-signed; use is
  // set by hand because Issue is not involved.
  selfsigned = MakeCertificate(selfsigned_spec);
  CertificateSpec other_ca_spec = ca_spec;
  other_ca_spec.subject = {{"CN", "Nieznane CA"}};
  other_ca_spec.key = other_ca_key;
  // other_ca exists only inside the constructor and is never written to a store, so nothing in the
  // tree can chain unknown to it.
  const TestCertificate other_ca = MakeCertificate(other_ca_spec);
  unknown = Issue(leaf("Nieznany Wystawca", 5, -30, -2), &other_ca);
  CertificateSpec ec_spec = leaf("Klucz EC", 6, -1, 30);
  ec_spec.key = ec_key;
  ec = Issue(ec_spec);
  CertificateSpec x25519_spec = leaf("Tylko uzgadnianie", 7, -1, 30);
  // With an X25519 key, KeyUsage gives keyAgreement only; the test CA still signs the certificate
  // with its own RSA key.
  x25519_spec.key = NewKey(KeyType::X25519);
  x25519 = Issue(x25519_spec);
  CertificateSpec lodz_leaf = leaf("Anna Nowak", 8, -1, 30);
  lodz_leaf.policies_critical = true;
  lodz = Issue(lodz_leaf, &lodz_ca);
  // Without leaf(), this spec keeps the default validity and the default subject is replaced with
  // O alone; common_name is empty, so the certificate has no CN.
  CertificateSpec person_spec;
  person_spec.subject = {{"O", "Tylko Organizacja"}};
  person_spec.serial = 9;
  person = Issue(person_spec);

  WriteCertificatePem(Path("CurrentUser/Root/testca.pem"), ca);
  WriteCertificatePem(Path("CurrentUser/Root/lodzca.pem"), lodz_ca);
  WritePkcs12(Path("CurrentUser/My/a_signer.p12"), signer);
  const std::pair<const char*, const TestCertificate*> pem_entries[] = {{"b_expired", &expired},
                                                                        {"c_notyet", &notyet},
                                                                        {"d_selfsigned", &selfsigned},
                                                                        {"e_unknown", &unknown},
                                                                        {"h_lodz", &lodz}};
  // Every certificate listed here holds signer_key, so that key file matches each of them.
  for (const auto& [name, cert] : pem_entries) {
    WriteCertificatePem(Path(std::string("CurrentUser/My/") + name + ".pem"), *cert);
    WriteKeyPem(Path(std::string("CurrentUser/My/") + name + ".key"), signer_key);
  }
  WriteCertificatePem(Path("CurrentUser/My/f_ec.pem"), ec);
  WriteKeyPem(Path("CurrentUser/My/f_ec.key"), ec_key);
  // No key file is written for the X25519 certificate.
  WriteCertificatePem(Path("CurrentUser/My/g_x25519.pem"), x25519);
  WriteCertificatePem(Path("CurrentUser/TrustedPeople/t_person.pem"), person);
  WriteKeyPem(Path("CurrentUser/TrustedPeople/t_person.key"), signer_key);
  WriteFile(Path("CurrentUser/TrustedPeople/t_person.friendlyname"), "Zaufana Osoba\n");
  WritePkcs12(Path("LocalMachine/My/a_signer.p12"), signer);
  // These root-level copies are the files Verifies passes to xmlsec1 as trusted.
  WriteCertificatePem(Path("ca.pem"), ca);
  WriteCertificatePem(Path("lodzca.pem"), lodz_ca);
}

// spec is taken by value, so forcing Signing use and filling in the key do not touch the caller's
// spec.
TestCertificate TestStores::Issue(CertificateSpec spec, const TestCertificate* issuer) const {
  spec.use = CertificateUse::Signing;
  if (!spec.key) spec.key = signer_key;
  return MakeCertificate(spec, issuer != nullptr ? issuer : &ca);
}

// The document is written to a fresh temporary folder. output receives standard output followed by
// standard error, and the result is true only on exit code 0.
bool TestStores::Verifies(const std::string& document, std::string* output) const {
  TempDir work;
  const std::string path = work / "signed.xml";
  WriteFile(path, document);
  const auto r =
      RunProcess({"xmlsec1", "--verify", "--trusted-pem", Path("ca.pem"), "--trusted-pem", Path("lodzca.pem"), path});
  if (output != nullptr) *output = r.out + r.err;
  return r.exit_code == 0;
}

// Searches lines in the order GetCertificationList gives them and returns the first match, so when
// caption_part appears in two captions the earlier line wins.
int CertificateLineOf(TCertList& list, const std::string& caption_part) {
  std::vector<std::string> lines;
  list.GetCertificationList(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(caption_part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The list is left unchanged when no caption matches.
bool ChooseCertificate(TCertList& list, const std::string& caption_part) {
  const int line = CertificateLineOf(list, caption_part);
  if (line < 0) return false;
  list.SetCertIndex(line);
  return true;
}

}  // namespace testsupport

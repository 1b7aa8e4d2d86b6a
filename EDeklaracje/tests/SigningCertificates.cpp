#include "EDeklaracje/tests/SigningCertificates.h"

#include "EDeklaracje/UCertList.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

namespace testcerts {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(std::string("test certificate: ") + what);
  }
}

Key Wrap(EVP_PKEY* k) {
  Require(k != nullptr, "key generation");
  return Key(k, EVP_PKEY_free);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // Some extensions (certificate policies) want a configuration database, even an empty one.
  std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new(nullptr), NCONF_free);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(conf.get(), &ctx, nid, value);
  Require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// qcStatements with one statement, QcCompliance (0.4.0.1862.1.1).
void AddQcStatements(X509* cert) {
  static const unsigned char kValue[] = {0x30, 0x0A, 0x30, 0x08, 0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x01};
  ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.5.5.7.1.3", 1);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, kValue, sizeof kValue);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
  Require(ext != nullptr, "qcStatements");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(data);
  ASN1_OBJECT_free(obj);
}

std::string ToString(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

void WriteBytes(const std::string& path, const std::string& bytes, int mode) {
  testsupport::WriteFile(path, bytes);
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace

Key NewRsaKey(int bits) { return Wrap(EVP_RSA_gen(static_cast<unsigned>(bits))); }
Key NewEcKey() { return Wrap(EVP_EC_gen("P-256")); }
Key NewX25519Key() { return Wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")); }

Cert MakeCertificate(const CertSpec& spec, const Key& key, const Cert& issuer, const Key& issuer_key) {
  Cert cert(X509_new(), X509_free);
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
  X509_time_adj_ex(X509_getm_notBefore(x), static_cast<int>(spec.not_before_days), 0, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(spec.not_after_days), 0, nullptr);
  X509_set_pubkey(x, key.get());

  X509_NAME* name = X509_get_subject_name(x);
  for (const auto& [field, value] : spec.subject) {
    Require(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) == 1,
            "subject attribute");
  }
  for (const RawAttribute& raw : spec.raw_subject) {
    ASN1_OBJECT* obj = OBJ_txt2obj(raw.oid.c_str(), 1);
    Require(
        X509_NAME_add_entry_by_OBJ(name, obj, raw.asn1_type, reinterpret_cast<const unsigned char*>(raw.data.data()),
                                   static_cast<int>(raw.data.size()), -1, 0) == 1,
        "raw subject attribute");
    ASN1_OBJECT_free(obj);
  }
  X509* issuer_cert = issuer ? issuer.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuer_cert));

  AddExtension(x, issuer_cert, NID_subject_key_identifier, "hash");
  if (spec.ca) {
    AddExtension(x, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, issuer_cert, NID_basic_constraints, "CA:FALSE");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_X25519) {
      AddExtension(x, issuer_cert, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    } else {
      AddExtension(x, issuer_cert, NID_key_usage, "critical,keyAgreement");
    }
  }
  if (!spec.subject_alt_name.empty()) AddExtension(x, issuer_cert, NID_subject_alt_name, spec.subject_alt_name.c_str());
  if (spec.policies_critical)
    AddExtension(x, issuer_cert, NID_certificate_policies, "critical,1.2.616.1.113527.2.5.1.1");
  if (spec.policies) AddExtension(x, issuer_cert, NID_certificate_policies, "1.2.616.1.113527.2.5.1.1");
  if (spec.qc_statements) AddQcStatements(x);

  const Key& signing_key = issuer_key ? issuer_key : key;
  Require(X509_sign(x, signing_key.get(), EVP_sha256()) > 0, "signature");
  return cert;
}

std::string Der(const Cert& cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  Require(len > 0, "DER");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string Pem(const Cert& cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  return ToString(bio.get());
}

void WriteCertificatePem(const std::string& path, const Cert& cert) { WriteBytes(path, Pem(cert), 0644); }

void WriteKeyPem(const std::string& path, const Key& key, const char* password, int mode) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (password != nullptr) {
    PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>(password));
  } else {
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  WriteBytes(path, ToString(bio.get()), mode);
}

void WritePkcs12(const std::string& path, const Cert& cert, const Key& key) {
  PKCS12* p12 = PKCS12_create("", nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0);
  Require(p12 != nullptr, "PKCS#12");
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  Require(len > 0, "PKCS#12 DER");
  WriteBytes(path, std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)), 0600);
  OPENSSL_free(der);
}

TestStores::TestStores() : root(dir.path().string()), env("TARVZEF_CERTSTORES", root) {
  ca_key = NewRsaKey();
  signer_key = NewRsaKey();
  ec_key = NewEcKey();
  const Key other_ca_key = signer_key;  // the key of a CA that is in no store

  CertSpec ca_spec;
  ca_spec.subject = {{"C", "PL"}, {"O", "Tarvzef Test"}, {"CN", "Test CA Dorvane"}};
  ca_spec.ca = true;
  ca_spec.serial = 100;
  ca_spec.not_after_days = 3650;
  ca = MakeCertificate(ca_spec, ca_key);

  CertSpec lodz_spec = ca_spec;
  lodz_spec.subject = {{"C", "PL"}, {"O", "Centrum"}, {"CN", "Centrum Łódź"}};
  lodz_spec.serial = 101;
  lodz_ca = MakeCertificate(lodz_spec, ca_key);

  // Two postal-address lines: a SEQUENCE of UTF8Strings, the second one 15 bytes long.
  const std::string address =
      std::string("\x30\x1F\x0C\x0C", 4) + "ul. Prosta 1" + std::string("\x0C\x0F", 2) + "00-950 Warszawa";
  CertSpec signer_spec;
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
  signer_spec.subject_alt_name = "email:jan@example.pl";
  signer_spec.qc_statements = true;
  signer_spec.policies = true;
  signer = MakeCertificate(signer_spec, signer_key, ca, ca_key);

  auto leaf = [&](const char* cn, long serial, long from, long to) {
    CertSpec s;
    s.subject = {{"C", "PL"}, {"CN", cn}};
    s.serial = serial;
    s.not_before_days = from;
    s.not_after_days = to;
    return s;
  };
  expired = MakeCertificate(leaf("Przeterminowany", 2, -30, -1), signer_key, ca, ca_key);
  notyet = MakeCertificate(leaf("Przyszly", 3, 10, 40), signer_key, ca, ca_key);
  selfsigned = MakeCertificate(leaf("Samopodpisany", 4, -1, 30), signer_key);
  CertSpec other_ca_spec = ca_spec;
  other_ca_spec.subject = {{"CN", "Nieznane CA"}};
  const Cert other_ca = MakeCertificate(other_ca_spec, other_ca_key);
  unknown = MakeCertificate(leaf("Nieznany Wystawca", 5, -30, -2), signer_key, other_ca, other_ca_key);
  ec = MakeCertificate(leaf("Klucz EC", 6, -1, 30), ec_key, ca, ca_key);
  x25519 = MakeCertificate(leaf("Tylko uzgadnianie", 7, -1, 30), NewX25519Key(), ca, ca_key);
  CertSpec lodz_leaf = leaf("Anna Nowak", 8, -1, 30);
  lodz_leaf.policies_critical = true;
  lodz = MakeCertificate(lodz_leaf, signer_key, lodz_ca, ca_key);
  CertSpec person_spec;
  person_spec.subject = {{"O", "Tylko Organizacja"}};
  person_spec.serial = 9;
  person = MakeCertificate(person_spec, signer_key, ca, ca_key);

  WriteCertificatePem(Path("CurrentUser/Root/testca.pem"), ca);
  WriteCertificatePem(Path("CurrentUser/Root/lodzca.pem"), lodz_ca);
  WritePkcs12(Path("CurrentUser/My/a_signer.p12"), signer, signer_key);
  const std::pair<const char*, Cert*> pem_entries[] = {{"b_expired", &expired},
                                                       {"c_notyet", &notyet},
                                                       {"d_selfsigned", &selfsigned},
                                                       {"e_unknown", &unknown},
                                                       {"h_lodz", &lodz}};
  for (const auto& [name, cert] : pem_entries) {
    WriteCertificatePem(Path(std::string("CurrentUser/My/") + name + ".pem"), *cert);
    WriteKeyPem(Path(std::string("CurrentUser/My/") + name + ".key"), signer_key);
  }
  WriteCertificatePem(Path("CurrentUser/My/f_ec.pem"), ec);
  WriteKeyPem(Path("CurrentUser/My/f_ec.key"), ec_key);
  WriteCertificatePem(Path("CurrentUser/My/g_x25519.pem"), x25519);
  WriteCertificatePem(Path("CurrentUser/TrustedPeople/t_person.pem"), person);
  WriteKeyPem(Path("CurrentUser/TrustedPeople/t_person.key"), signer_key);
  testsupport::WriteFile(Path("CurrentUser/TrustedPeople/t_person.friendlyname"), "Zaufana Osoba\n");
  WritePkcs12(Path("LocalMachine/My/a_signer.p12"), signer, signer_key);
  WriteCertificatePem(Path("ca.pem"), ca);
  WriteCertificatePem(Path("lodzca.pem"), lodz_ca);
}

bool TestStores::Verifies(const std::string& document, std::string* output) const {
  testsupport::TempDir work;
  const std::string path = work / "signed.xml";
  testsupport::WriteFile(path, document);
  const auto r = testsupport::RunProcess(
      {"xmlsec1", "--verify", "--trusted-pem", Path("ca.pem"), "--trusted-pem", Path("lodzca.pem"), path});
  if (output != nullptr) *output = r.out + r.err;
  return r.exit_code == 0;
}

int CertificateLineOf(TCertList& list, const std::string& caption_part) {
  std::vector<std::string> lines;
  list.GetCertificationList(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(caption_part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

bool ChooseCertificate(TCertList& list, const std::string& caption_part) {
  const int line = CertificateLineOf(list, caption_part);
  if (line < 0) return false;
  list.SetCertIndex(line);
  return true;
}

}  // namespace testcerts

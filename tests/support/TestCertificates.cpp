#include "tests/support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void Check(bool ok, const char* what) {
  if (!ok) {
    ERR_clear_error();
    throw std::runtime_error(std::string("test certificate: ") + what + " failed");
  }
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

X509Ptr ParseCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "reading the issuer certificate");
  return cert;
}

KeyPtr ParseKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "reading the issuer key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  Check(ext != nullptr, "building an extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

std::string SubjectAltNames(const CertificateSpec& spec) {
  std::string out;
  for (const auto& name : spec.dns_names) out += (out.empty() ? "" : ",") + std::string("DNS:") + name;
  for (const auto& ip : spec.ip_addresses) out += (out.empty() ? "" : ",") + std::string("IP:") + ip;
  return out;
}

}  // namespace

TestCertificate MakeCertificate(const CertificateSpec& spec, const TestCertificate* issuer) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "generating a key");

  X509Ptr cert(X509_new());
  Check(cert != nullptr, "creating a certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "drawing a serial number");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.not_after_days) * 86400);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Dorvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "setting the public key");

  X509Ptr issuer_cert = issuer ? ParseCertificate(issuer->cert_pem) : nullptr;
  KeyPtr issuer_key = issuer ? ParseKey(issuer->key_pem) : nullptr;
  X509* signer_cert = issuer ? issuer_cert.get() : cert.get();
  EVP_PKEY* signer_key = issuer ? issuer_key.get() : key.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert)) == 1, "setting the issuer");

  AddExtension(cert.get(), signer_cert, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer_cert, NID_authority_key_identifier, "keyid:always");
  if (spec.is_ca) {
    AddExtension(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer_cert, NID_ext_key_usage, spec.server_auth ? "serverAuth" : "clientAuth");
  }
  if (const std::string san = SubjectAltNames(spec); !san.empty()) {
    AddExtension(cert.get(), signer_cert, NID_subject_alt_name, san);
  }
  Check(X509_sign(cert.get(), signer_key, EVP_sha256()) > 0, "signing");

  TestCertificate out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "writing the certificate");
  out.cert_pem = BioText(cert_bio.get());
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  out.key_pem = BioText(key_bio.get());
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  Check(len > 0, "encoding the certificate");
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

void InstallCertificate(const std::string& store_root, const std::string& location, const std::string& store,
                        const std::string& name, const TestCertificate& cert) {
  WriteFile(store_root + "/" + location + "/" + store + "/" + name + ".pem", cert.cert_pem);
}

}  // namespace testsupport

/*
 * Builds X.509 certificates and their keys with OpenSSL from a CertificateSpec, and writes them
 * out as PEM or PKCS#12 files. MakeCertificate fills in a new certificate: version, serial,
 * validity, public key and subject. It takes the issuer name from the signer, which is the
 * certificate itself when there is no issuer, then adds extensions built against that signer and
 * signs with SHA-256. Afterwards it stores the PEM and DER encodings and an unencrypted key PEM.
 * Every OpenSSL step goes through Check, which turns a failure into std::runtime_error carrying
 * OpenSSL's error text.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so each temporary object is released
// on every path, including when Check throws partway through.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ConfPtr = std::unique_ptr<CONF, Deleter<CONF, NCONF_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

// Reads only the oldest queued OpenSSL error and then clears the whole queue, so an error left
// from one failed step does not leak into the message of a later one.
void Check(bool ok, const char* what) {
  if (ok) return;
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("test certificate: ") + what + " failed: " + reason);
}

// Takes ownership of a freshly generated key; a null result from the generator becomes an
// exception rather than an empty Key.
Key WrapKey(EVP_PKEY* key) {
  Check(key != nullptr, "generating a key");
  return Key(key, EVP_PKEY_free);
}

// The pointer refers to the BIO's own buffer, so the bytes are copied out before the BIO and that
// buffer are freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

BioPtr MemoryBio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr, "creating a memory BIO");
  return bio;
}

// With a null output pointer, i2d_X509 allocates the buffer itself; the copy is taken before that
// buffer goes back through OPENSSL_free.
std::string DerOf(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  Check(len > 0, "encoding the certificate");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string PemOf(X509* cert) {
  BioPtr bio = MemoryBio();
  Check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing the certificate");
  return BioText(bio.get());
}

// A password selects AES-128-CBC encryption; with a null password the cipher is null too, and the
// key is written unencrypted.
std::string KeyPemOf(EVP_PKEY* key, const char* password) {
  BioPtr bio = MemoryBio();
  const EVP_CIPHER* cipher = password != nullptr ? EVP_aes_128_cbc() : nullptr;
  Check(PEM_write_bio_PrivateKey(bio.get(), key, cipher, nullptr, 0, nullptr, const_cast<char*>(password)) == 1,
        "writing the key");
  return BioText(bio.get());
}

// The mode is set after writing, so the final permissions follow the mode argument and not the
// umask in force when the file was created.
void WriteWithMode(const std::string& path, const std::string& bytes, int mode) {
  WriteFile(path, bytes);
  Check(chmod(path.c_str(), static_cast<mode_t>(mode)) == 0, "setting a file's mode");
}

// A nonzero serial is used as given. Zero draws 16 random bytes and clears the top bit of the
// first byte, so the big-endian number is positive and below 2^127; for example, a first byte of
// 0xC3 becomes 0x43.
void SetSerial(X509* cert, long serial) {
  if (serial != 0) {
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "setting the serial number");
    return;
  }
  unsigned char bytes[16];
  Check(RAND_bytes(bytes, sizeof bytes) == 1, "drawing a serial number");
  bytes[0] &= 0x7F;  // positive
  BignumPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  Check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr, "setting the serial number");
}

// Position -1 appends, so attributes appear in the order of the calls; a field name OpenSSL does
// not know makes Check throw.
void AddName(X509_NAME* name, const std::string& field, const std::string& value) {
  Check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()),
                                   -1, 0) == 1,
        "adding a subject attribute");
}

// Text attributes come first, then raw ones, and the common name last; this order is the subject
// order the spec describes.
void SetSubject(X509* cert, const CertificateSpec& spec) {
  X509_NAME* name = X509_get_subject_name(cert);
  for (const auto& [field, value] : spec.subject) AddName(name, field, value);
  for (const RawAttribute& raw : spec.raw_subject) {
    // The flag 1 makes OBJ_txt2obj accept only dotted numeric form, so raw.oid must be a dotted
    // oid and not a short name.
    ObjectPtr obj(OBJ_txt2obj(raw.oid.c_str(), 1));
    Check(obj && X509_NAME_add_entry_by_OBJ(name, obj.get(), raw.asn1_type,
                                            reinterpret_cast<const unsigned char*>(raw.data.data()),
                                            static_cast<int>(raw.data.size()), -1, 0) == 1,
          "adding a raw subject attribute");
  }
  if (!spec.common_name.empty()) AddName(name, "CN", spec.common_name);
}

// An extension in the OpenSSL configuration form. Some (certificate policies) want a configuration
// database, even an empty one.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context is first set up without a database, then given the empty configuration;
  // X509V3_set_ctx records the issuer and subject so that values like "hash" and "keyid:always"
  // can read their keys.
  ConfPtr conf(NCONF_new(nullptr));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  ExtensionPtr ext(X509V3_EXT_nconf_nid(conf.get(), &ctx, nid, value.c_str()));
  Check(ext != nullptr, "building an extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// qcStatements with one statement, QcCompliance (0.4.0.1862.1.1).
void AddQcStatements(X509* cert) {
  static const unsigned char kValue[] = {0x30, 0x0A, 0x30, 0x08, 0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x01};
  ObjectPtr obj(OBJ_txt2obj("1.3.6.1.5.5.7.1.3", 1));
  OctetsPtr data(ASN1_OCTET_STRING_new());
  Check(obj && data && ASN1_OCTET_STRING_set(data.get(), kValue, sizeof kValue) == 1, "building qcStatements");
  // Criticality 0, so qcStatements is added as non-critical, with kValue as the content of its
  // octet string.
  ExtensionPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, data.get()));
  Check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "adding qcStatements");
}

std::string SubjectAltNames(const CertificateSpec& spec) {
  std::string out;
  const auto add = [&out](const char* kind, const std::string& value) {
    out += (out.empty() ? "" : ",") + std::string(kind) + value;
  };
  for (const auto& name : spec.dns_names) add("DNS:", name);
  for (const auto& ip : spec.ip_addresses) add("IP:", ip);
  for (const auto& email : spec.email_addresses) add("email:", email);
  return out;
}

// is_ca wins over use, and Server and Client share one usage. For Signing, an X25519 key gets
// keyAgreement alone, since such a key cannot sign.
const char* KeyUsage(const CertificateSpec& spec, EVP_PKEY* key) {
  if (spec.is_ca) return "critical,keyCertSign,cRLSign";
  if (spec.use != CertificateUse::Signing) return "critical,digitalSignature,keyEncipherment";
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_X25519 ? "critical,keyAgreement" : "critical,digitalSignature,nonRepudiation";
}

void AddExtensions(X509* cert, X509* issuer, const CertificateSpec& spec, EVP_PKEY* key) {
  AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
  // issuer equals cert only for a self-signed certificate, which therefore gets no authority key
  // identifier.
  if (issuer != cert) AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  AddExtension(cert, issuer, NID_basic_constraints, spec.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert, issuer, NID_key_usage, KeyUsage(spec, key));
  // Extended key usage goes only on a certificate that is no CA; Signing gets none.
  if (!spec.is_ca && spec.use == CertificateUse::Server) AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
  if (!spec.is_ca && spec.use == CertificateUse::Client) AddExtension(cert, issuer, NID_ext_key_usage, "clientAuth");
  if (const std::string san = SubjectAltNames(spec); !san.empty()) {
    AddExtension(cert, issuer, NID_subject_alt_name, san);
  }
  const char* kPolicy = "1.2.616.1.113527.2.5.1.1";
  if (spec.policies_critical) AddExtension(cert, issuer, NID_certificate_policies, std::string("critical,") + kPolicy);
  if (spec.policies) AddExtension(cert, issuer, NID_certificate_policies, kPolicy);
  if (spec.qc_statements) AddQcStatements(cert);
}

}  // namespace

// The switch returns for each enumerator, so the throw is reached only by a value outside the
// enum.
Key NewKey(KeyType type) {
  switch (type) {
    case KeyType::EcP256:
      return WrapKey(EVP_EC_gen("P-256"));
    case KeyType::Rsa2048:
      return WrapKey(EVP_RSA_gen(2048));
    case KeyType::X25519:
      return WrapKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  }
  throw std::logic_error("test certificate: unknown key type");
}

TestCertificate MakeCertificate(const CertificateSpec& spec, const TestCertificate* issuer) {
  TestCertificate out;
  // A given key is shared and not regenerated: the result holds the same Key object as spec.key.
  out.key = spec.key ? spec.key : NewKey(spec.key_type);
  out.cert = Cert(X509_new(), X509_free);
  X509* cert = out.cert.get();
  Check(cert != nullptr, "creating a certificate");
  // Version value 2 stands for X.509 v3, which extensions need.
  Check(X509_set_version(cert, 2) == 1, "setting the version");
  SetSerial(cert, spec.serial);
  // Offsets are seconds from now at 86400 per day; the defaults of -1 and 365 give a window from
  // one day ago to a year ahead, and not_after_seconds moves only the end.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), spec.not_before_days * 86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), spec.not_after_days * 86400 + spec.not_after_seconds) != nullptr,
        "setting the validity");
  Check(X509_set_pubkey(cert, out.key.get()) == 1, "setting the public key");
  SetSubject(cert, spec);

  // With a null issuer, the certificate signs itself: its own subject, already set above, becomes
  // its issuer name, and its own key signs it.
  X509* signer_cert = issuer ? issuer->cert.get() : cert;
  EVP_PKEY* signer_key = issuer ? issuer->key.get() : out.key.get();
  Check(X509_set_issuer_name(cert, X509_get_subject_name(signer_cert)) == 1, "setting the issuer");
  // Extensions are added after the issuer is set and before signing, because the signature must
  // cover them and the authority key identifier reads the signer.
  AddExtensions(cert, signer_cert, spec, out.key.get());
  Check(X509_sign(cert, signer_key, EVP_sha256()) > 0, "signing");

  // Encodings are taken after signing so that they include the signature.
  out.cert_pem = PemOf(cert);
  out.key_pem = KeyPemOf(out.key.get(), nullptr);
  out.cert_der = DerOf(cert);
  return out;
}

void WriteCertificatePem(const std::string& path, const TestCertificate& cert) {
  WriteWithMode(path, cert.cert_pem, 0644);
}

void WriteKeyPem(const std::string& path, const Key& key, const char* password, int mode) {
  WriteWithMode(path, KeyPemOf(key.get(), password), mode);
}

void WritePkcs12(const std::string& path, const TestCertificate& cert) {
  // The empty string is the password; zeros for the algorithm, iteration and key-type arguments
  // take OpenSSL's defaults.
  Pkcs12Ptr p12(PKCS12_create("", nullptr, cert.key.get(), cert.cert.get(), nullptr, 0, 0, 0, 0, 0));
  Check(p12 != nullptr, "building PKCS#12");
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12.get(), &der);
  Check(len > 0, "encoding PKCS#12");
  const std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  WriteWithMode(path, bytes, 0600);
}

void InstallCertificate(const std::string& store_root, const std::string& location, const std::string& store,
                        const std::string& name, const TestCertificate& cert) {
  // For example, store_root "stores", location "CurrentUser", store "Root" and name "test-ca" give
  // stores/CurrentUser/Root/test-ca.pem.
  WriteCertificatePem(store_root + "/" + location + "/" + store + "/" + name + ".pem", cert);
}

}  // namespace testsupport

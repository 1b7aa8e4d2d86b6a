/*
 * Creates the simulator's RSA test authority and the server certificate it signs, with OpenSSL,
 * and stores them as PEM files. EnsureServerCredentials decides what to make from which files
 * exist in the state folder, fills a CertificateRequest, and IssueCertificate turns that request
 * into a fresh key and a signed certificate, self-signed unless issuer PEM text is given. The
 * authority has to exist before the server certificate, because the server request reads ca.pem
 * and ca.key back from disk as its issuer. Every file is written through WriteFileAtomically,
 * which swaps in a complete file with one rename.
 */
#include "tools/gateway-sim/TestCertificates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

#include "tools/gateway-sim/Codec.h"
#include "tools/gateway-sim/OpenSslHandles.h"

namespace gatewaysim {

namespace {

using KeyPtr = OpenSslPtr<EVP_PKEY>;
using CertPtr = OpenSslPtr<X509>;
using BioPtr = OpenSslPtr<BIO>;

// Every generation failure ends here, so callers get std::runtime_error with a common prefix and
// never a partial result.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("certificate generation: " + what); }

// A read-only memory BIO over the string's bytes; the callers use it within one expression, while
// the string they pass is still alive.
BioPtr MemoryBio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) Fail("no memory BIO");
  return bio;
}

// Copies everything written to the memory BIO into a string; the buffer itself stays with the BIO
// and is freed with it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The private key is written with no cipher and no passphrase, which is why the callers give key
// files mode 0600.
std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) Fail("key PEM");
  return BioText(bio.get());
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) Fail("certificate PEM");
  return BioText(bio.get());
}

// Builds one extension from its text form in ctx, which names issuer and subject for the key
// identifiers, and appends it at the end of the certificate's extension list.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  OpenSslPtr<X509_EXTENSION> ext(X509V3_EXT_nconf_nid(nullptr, ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) Fail("extension");
}

// BN_bin2bn reads the 16 bytes as a big-endian number, and BN_to_ASN1_INTEGER writes it into the
// serial the certificate already holds.
void SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) Fail("no random serial");
  bytes[0] &= 0x7F;  // positive
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) Fail("serial");
}

// A missing or unreadable PEM file becomes the same error type as a failed generation.
std::string ReadText(const std::filesystem::path& path) {
  auto text = ReadFileBytes(path);
  if (!text) Fail("cannot read " + path.string());
  return *text;
}

// Everything IssueCertificate needs for one certificate; the defaults give a leaf certificate
// starting one hour ago and lasting 24*365*2 hours.
struct CertificateRequest {
  std::string common_name;
  bool authority = false;             // a CA certificate (may sign others)
  bool server = false;                // server authentication for 127.0.0.1 and localhost
  // Both offsets go to X509_gmtime_adj as seconds from the current time, so -3600 puts the start
  // one hour back.
  std::chrono::seconds valid_from{-3600};  // relative to now
  std::chrono::seconds valid_until{std::chrono::hours(24 * 365 * 2)};
  // When this is set, issuer_key_pem must hold the matching private key; both are parsed, and a
  // failure of either throws.
  std::string issuer_certificate_pem;  // empty: self-signed
  std::string issuer_key_pem;
};

struct IssuedCertificate {
  std::string certificate_pem;
  std::string key_pem;  // an unencrypted RSA key
};

// A new 2048-bit RSA key and a certificate for it. Throws std::runtime_error on failure.
IssuedCertificate IssueCertificate(const CertificateRequest& request) {
  // The key comes first because the certificate carries its public half and, when self-signed, is
  // signed with it too.
  KeyPtr key(EVP_RSA_gen(2048));
  if (!key) Fail("RSA key");
  CertPtr cert(X509_new());
  // Version value 2 denotes an X.509 v3 certificate, which the extensions added below require.
  if (!cert || X509_set_version(cert.get(), 2) != 1) Fail("certificate");
  SetRandomSerial(cert.get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(request.valid_from.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(request.valid_until.count()));
  X509_set_pubkey(cert.get(), key.get());
  // The subject is O=gateway-sim plus the requested common name; a length of -1 lets OpenSSL take
  // each value's C-string length.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("gateway-sim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0);

  CertPtr issuer;
  KeyPtr issuer_key;
  // An empty issuer certificate means self-signed, and issuer_key_pem is then not read at all.
  if (!request.issuer_certificate_pem.empty()) {
    issuer.reset(PEM_read_bio_X509(MemoryBio(request.issuer_certificate_pem).get(), nullptr, nullptr, nullptr));
    issuer_key.reset(PEM_read_bio_PrivateKey(MemoryBio(request.issuer_key_pem).get(), nullptr, nullptr, nullptr));
    if (!issuer || !issuer_key) Fail("issuer");
  }
  // Without an issuer the certificate signs itself: its issuer name becomes its own subject name
  // and its own key signs it.
  X509* signer_cert = issuer ? issuer.get() : cert.get();
  EVP_PKEY* signer_key = issuer_key ? issuer_key.get() : key.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert));

  // Without a configuration database the context can only use what is set here, the signer and the
  // subject certificate, from which the key identifiers are computed.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer_cert, cert.get(), nullptr, nullptr, 0);
  // Needs the public key set above; the authority key identifier is only added when another
  // certificate issued this one.
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  // An authority may sign certificates and revocation lists only; a leaf is marked CA:FALSE, with
  // keyEncipherment for a server and nonRepudiation for any other leaf.
  if (request.authority) {
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), &ctx, NID_key_usage,
                 request.server ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature,nonRepudiation");
  }
  if (request.server) {
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because any field or extension changed afterwards would no longer match the
  // signature.
  if (X509_sign(cert.get(), signer_key, EVP_sha256()) <= 0) Fail("signing");
  return {CertPem(cert.get()), KeyPem(key.get())};
}

}  // namespace

// The temporary name adds the process id, so two processes writing the same path do not share one
// temporary file. The mode goes to open and again to fchmod, because open's mode is reduced by the
// umask and ignored for an existing file. A short write, failed chmod or failed rename removes the
// temporary and throws, leaving an earlier file at path as it was.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode) {
  const std::filesystem::path temp = path.string() + ".tmp" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + temp.string());
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    // A zero or failed write ends the loop; the size comparison below then turns it into a
    // failure.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == content.size() && fchmod(fd, mode) == 0;
  close(fd);
  // The temporary lives in the same folder as the target, so rename replaces the target in a
  // single step.
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path.string());
  }
}

ServerCredentials EnsureServerCredentials(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error of create_directories is ignored; is_directory is the one test, and it also accepts
  // a folder that already existed.
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("cannot create the state folder " + dir.string());
  ServerCredentials out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::filesystem::path ca_key = dir / "ca.key";
  // A new authority is made when either of its two files is missing, with the key written before
  // the certificate.
  if (!std::filesystem::exists(out.ca_certificate) || !std::filesystem::exists(ca_key)) {
    CertificateRequest ca;
    ca.common_name = "gateway-sim test CA";
    ca.authority = true;
    ca.valid_until = std::chrono::hours(24 * 365 * 10);
    const IssuedCertificate issued = IssueCertificate(ca);
    WriteFileAtomically(ca_key, issued.key_pem, 0600);
    WriteFileAtomically(out.ca_certificate, issued.certificate_pem, 0644);
    // Removing server.pem makes the next block issue a new server certificate from this authority;
    // the error is ignored because the file may not exist.
    std::filesystem::remove(out.server_certificate, ec);  // issued by an authority that is gone
  }
  if (!std::filesystem::exists(out.server_certificate) || !std::filesystem::exists(out.server_key)) {
    CertificateRequest server;
    server.common_name = "127.0.0.1";
    server.server = true;
    // The server certificate lasts 24*397 hours, against ten years for the authority.
    server.valid_until = std::chrono::hours(24 * 397);
    // The issuer is read back from disk, so a server certificate made on a later run is signed by
    // the stored authority.
    server.issuer_certificate_pem = ReadText(out.ca_certificate);
    server.issuer_key_pem = ReadText(ca_key);
    const IssuedCertificate issued = IssueCertificate(server);
    WriteFileAtomically(out.server_key, issued.key_pem, 0600);
    WriteFileAtomically(out.server_certificate, issued.certificate_pem, 0644);
  }
  return out;
}

}  // namespace gatewaysim

#include "platform/CertStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/OpenSsl.h"
#include "platform/TextCase.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

using openssl::BioDeleter;
using openssl::Pkcs12Deleter;
using openssl::ToDer;
using openssl::X509Deleter;

// A certificate file in PEM or DER.
std::string CertificateFileToDer(const std::string& content) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(content.data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(content.size())));
  }
  ERR_clear_error();
  return cert ? ToDer(cert.get()) : std::string();
}

struct Pkcs12Content {
  std::string certificate_der;
  PrivateKey key;
};

bool ParsePkcs12(const std::string& content, Pkcs12Content& out) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  std::unique_ptr<PKCS12, Pkcs12Deleter> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) {
    ERR_clear_error();
    return false;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // An empty password is stored either as "" or as no password at all.
  bool ok = PKCS12_parse(p12.get(), "", &key, &cert, &ca) == 1;
  if (!ok) {
    ERR_clear_error();
    ok = PKCS12_parse(p12.get(), nullptr, &key, &cert, &ca) == 1;
  }
  ERR_clear_error();
  if (ca != nullptr) sk_X509_pop_free(ca, X509_free);
  if (!ok || cert == nullptr) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return false;
  }
  out.certificate_der = ToDer(cert);
  X509_free(cert);
  out.key = key != nullptr ? PrivateKey(key, EVP_PKEY_free) : nullptr;
  return true;
}

bool IsPkcs12(const std::string& ext) { return ext == ".p12" || ext == ".pfx"; }
bool IsCertificateFile(const std::string& ext) { return ext == ".pem" || ext == ".crt" || ext == ".cer"; }

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

const char* CertStoreLocationName(CertStoreLocation location) {
  switch (location) {
    case CertStoreLocation::CurrentUser:
      return "CurrentUser";
    case CertStoreLocation::CurrentUserGroupPolicy:
      return "CurrentUserGroupPolicy";
    case CertStoreLocation::LocalMachine:
      return "LocalMachine";
    case CertStoreLocation::LocalMachineEnterprise:
      return "LocalMachineEnterprise";
    case CertStoreLocation::LocalMachineGroupPolicy:
      return "LocalMachineGroupPolicy";
    case CertStoreLocation::Users:
      return "Users";
  }
  return "";
}

std::string CertStoreRoot(CertStoreLocation location) {
  if (const char* env = std::getenv("TARVZEF_CERTSTORES"); env != nullptr && *env != '\0') return env;
  if (location == CertStoreLocation::CurrentUser || location == CertStoreLocation::CurrentUserGroupPolicy) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
      return std::string(xdg) + "/tarvzef/certstores";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/tarvzef/certstores";
  }
  return "/etc/tarvzef/certstores";
}

std::vector<std::string> CertStoreNames(CertStoreLocation location) {
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path dir = fs::path(CertStoreRoot(location)) / CertStoreLocationName(location);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CertStoreFolder(CertStoreLocation location, std::string_view store_name) {
  for (const std::string& name : CertStoreNames(location)) {
    if (EqualsIgnoringAsciiCase(name, store_name)) {
      return (fs::path(CertStoreRoot(location)) / CertStoreLocationName(location) / name).string();
    }
  }
  return {};
}

namespace {

// What a store file gives: its certificate, and for a PKCS#12 file whether it holds a key.
struct ParsedStoreFile {
  bool usable = false;
  std::string certificate_der;
  bool holds_key = false;
};

// Every server-certificate check reads the stores, and parsing a file is dear (a PKCS#12 file's
// integrity check alone derives a key), so each file's result is kept while the file stays the
// same: the same inode, size and modification time. Shared by all threads.
class StoreFileCache {
 public:
  ParsedStoreFile Get(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
      std::lock_guard lock(mutex_);
      if (auto it = files_.find(path.string()); it != files_.end() && it->second.first == stamp) {
        return it->second.second;
      }
    }
    ParsedStoreFile parsed = Parse(path);
    // File times move in steps of a clock tick, so a file changed again within the same tick can
    // keep its stamp: a file modified in the last seconds is parsed again each time.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec < kSettledSeconds) return parsed;
    std::lock_guard lock(mutex_);
    if (files_.size() >= kMaxFiles) files_.clear();
    files_[path.string()] = {stamp, parsed};
    return parsed;
  }

 private:
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t sec;
    long nsec;
    bool operator==(const Stamp&) const = default;
  };
  static constexpr size_t kMaxFiles = 4096;
  static constexpr time_t kSettledSeconds = 3;

  static ParsedStoreFile Parse(const fs::path& path) {
    ParsedStoreFile out;
    std::string content;
    if (!ReadWhole(path.string(), content)) return out;
    if (IsPkcs12(AsciiLowerCase(path.extension().string()))) {
      Pkcs12Content p;
      if (!ParsePkcs12(content, p)) return out;
      out.certificate_der = std::move(p.certificate_der);
      out.holds_key = p.key != nullptr;
    } else {
      out.certificate_der = CertificateFileToDer(content);
      if (out.certificate_der.empty()) return out;
    }
    out.usable = true;
    return out;
  }

  std::mutex mutex_;
  std::map<std::string, std::pair<Stamp, ParsedStoreFile>> files_;
};

StoreFileCache& StoreFiles() {
  static StoreFileCache cache;
  return cache;
}

}  // namespace

std::vector<CertStoreEntry> ReadCertStore(CertStoreLocation location, std::string_view store_name) {
  std::vector<CertStoreEntry> entries;
  const std::string folder = CertStoreFolder(location, store_name);
  if (folder.empty()) return entries;
  std::map<std::string, fs::path> certificates;  // by entry name, sorted
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = AsciiLowerCase(it->path().extension().string());
    if (!IsPkcs12(ext) && !IsCertificateFile(ext)) continue;
    certificates.emplace(it->path().stem().string(), it->path());  // the first file of a name wins
  }
  for (const auto& [name, path] : certificates) {
    ParsedStoreFile parsed = StoreFiles().Get(path);
    if (!parsed.usable) continue;
    CertStoreEntry e;
    e.name = name;
    e.path = path.string();
    e.certificate_der = std::move(parsed.certificate_der);
    if (IsPkcs12(AsciiLowerCase(path.extension().string()))) {
      e.has_private_key = parsed.holds_key;
    } else {
      e.has_private_key = fs::is_regular_file(fs::path(folder) / (name + ".key"), ec);
    }
    std::string friendly;
    if (ReadWhole((fs::path(folder) / (name + ".friendlyname")).string(), friendly)) {
      e.friendly_name = TrimLine(friendly);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<CertStoreEntry> ReadCertStoreEverywhere(std::string_view store_name) {
  std::vector<CertStoreEntry> all;
  for (CertStoreLocation location : kAllCertStoreLocations) {
    auto part = ReadCertStore(location, store_name);
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return all;
}

PrivateKey LoadPrivateKey(const CertStoreEntry& entry, std::string& error) {
  error.clear();
  const fs::path path(entry.path);
  std::string content;
  if (IsPkcs12(AsciiLowerCase(path.extension().string()))) {
    Pkcs12Content p;
    if (!ReadWhole(entry.path, content) || !ParsePkcs12(content, p)) {
      error = "Nie można odczytać pliku certyfikatu " + path.filename().string() + ".";
      return nullptr;
    }
    if (!p.key) error = "Plik " + path.filename().string() + " nie zawiera klucza prywatnego.";
    return p.key;
  }
  const fs::path key_path = path.parent_path() / (entry.name + ".key");
  struct stat st;
  if (::stat(key_path.c_str(), &st) != 0) {
    error = "Brak klucza prywatnego certyfikatu " + entry.name + ".";
    return nullptr;
  }
  if ((st.st_mode & 077) != 0) {
    error = "Klucz prywatny " + key_path.filename().string() +
            " jest dostępny dla innych użytkowników; dostęp musi mieć tylko jego właściciel.";
    return nullptr;
  }
  if (!ReadWhole(key_path.string(), content)) {
    error = "Nie można odczytać klucza prywatnego " + key_path.filename().string() + ".";
    return nullptr;
  }
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // An empty passphrase callback: an encrypted key fails instead of prompting.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  OPENSSL_cleanse(content.data(), content.size());
  ERR_clear_error();
  if (key == nullptr) {
    error = "Nie można odczytać klucza prywatnego " + key_path.filename().string() +
            " (klucz zaszyfrowany lub uszkodzony).";
    return nullptr;
  }
  return PrivateKey(key, EVP_PKEY_free);
}

}  // namespace platform

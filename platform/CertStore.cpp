#include "platform/CertStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/FileStamp.h"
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

ParsedStoreFile ParseStoreFile(const std::string& path, const std::string& content) {
  ParsedStoreFile out;
  if (IsPkcs12(AsciiLowerCase(fs::path(path).extension().string()))) {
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

// Every server-certificate check reads the stores, and parsing a file is dear (a PKCS#12 file's
// integrity check alone derives a key), so each file's result is kept with the version of the
// file it came from (FileStamp.h) and the file is parsed again only when it changed. Shared by all
// threads.
class StoreFileCache {
 public:
  struct Result {
    std::shared_ptr<const ParsedStoreFile> parsed;
    FileStamp stamp;
    bool settled = false;
  };

  Result Get(const std::string& path) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      if (auto it = files_.find(path); it != files_.end()) entry = it->second;
    }
    std::string content;
    if (ReadFileIfChanged(path, entry.version, content) || !entry.parsed) {
      entry.parsed = std::make_shared<const ParsedStoreFile>(
          S_ISREG(entry.version.stamp.mode) ? ParseStoreFile(path, content) : ParsedStoreFile{});
    }
    {
      std::lock_guard lock(mutex_);
      if (files_.size() >= kMaxFiles) files_.clear();
      files_[path] = entry;
    }
    return {entry.parsed, entry.version.stamp, entry.version.settled};
  }

 private:
  struct Entry {
    FileVersion version;
    std::shared_ptr<const ParsedStoreFile> parsed;
  };
  static constexpr size_t kMaxFiles = 4096;

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> files_;
};

StoreFileCache& StoreFiles() {
  static StoreFileCache cache;
  return cache;
}

// One certificate entry of a store folder: its name, its file and what the file gave.
struct StoreFileEntry {
  std::string name;
  std::string path;
  StoreFileCache::Result file;
};

// Called with every path that was looked at, its stamp and whether the stamp is settled.
using StampRecorder = std::function<void(const std::string& path, const FileStamp& stamp, bool settled)>;

// The certificate entries of a store folder, given its entry names (sorted), ordered by entry
// name: for each name the first regular certificate or PKCS#12 file in file-name order.
std::vector<StoreFileEntry> StoreFolderEntries(const std::string& folder, const std::vector<std::string>& names,
                                               const StampRecorder& record) {
  std::map<std::string, StoreFileEntry> by_name;
  for (const std::string& file : names) {
    const fs::path path(file);
    const std::string ext = AsciiLowerCase(path.extension().string());
    if (!IsPkcs12(ext) && !IsCertificateFile(ext)) continue;
    std::string name = path.stem().string();
    if (by_name.count(name) != 0) continue;
    StoreFileEntry entry{name, folder + "/" + file, StoreFiles().Get(folder + "/" + file)};
    if (record) record(entry.path, entry.file.stamp, entry.file.settled);
    if (S_ISREG(entry.file.stamp.mode)) by_name.emplace(std::move(name), std::move(entry));
  }
  std::vector<StoreFileEntry> out;
  out.reserve(by_name.size());
  for (auto& [name, entry] : by_name) out.push_back(std::move(entry));
  return out;
}

}  // namespace

std::vector<CertStoreEntry> ReadCertStore(CertStoreLocation location, std::string_view store_name) {
  std::vector<CertStoreEntry> entries;
  const std::string folder = CertStoreFolder(location, store_name);
  if (folder.empty()) return entries;
  FolderVersion listing;
  ListFolderIfChanged(folder, listing);
  std::error_code ec;
  for (StoreFileEntry& file : StoreFolderEntries(folder, listing.names, nullptr)) {
    if (!file.file.parsed->usable) continue;
    CertStoreEntry e;
    e.name = file.name;
    e.path = file.path;
    e.certificate_der = file.file.parsed->certificate_der;
    if (IsPkcs12(AsciiLowerCase(fs::path(file.path).extension().string()))) {
      e.has_private_key = file.file.parsed->holds_key;
    } else {
      e.has_private_key = fs::is_regular_file(fs::path(folder) / (file.name + ".key"), ec);
    }
    std::string friendly;
    if (ReadWhole((fs::path(folder) / (file.name + ".friendlyname")).string(), friendly)) {
      e.friendly_name = TrimLine(friendly);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

namespace {

constexpr const char* kTrustStoreNames[] = {"Root", "CA", "Disallowed"};

// A snapshot with what it was read from: the root of each location and the stamp of every folder
// and file that was looked at, in the order of reading.
struct TrustStoreSnapshot : TrustStores {
  struct Check {
    std::string path;
    FileStamp stamp;
  };
  std::vector<std::string> roots;
  std::vector<Check> checks;
  bool settled = true;  // every stamp is settled
};

// The trust stores as one snapshot shared by all threads. A request checks the snapshot's stamps
// (one stat() for each location folder, store folder and store file) and uses it while they are
// unchanged and settled; otherwise the stores are read again, each folder listed again and each
// file parsed again only when its own stamp or bytes changed.
class TrustStoreSnapshots {
 public:
  std::shared_ptr<const TrustStores> Current() {
    std::shared_ptr<const TrustStoreSnapshot> current = Load();
    if (current && StillCurrent(*current)) return current;
    std::lock_guard renew(renew_mutex_);
    current = Load();
    if (current && StillCurrent(*current)) return current;  // another thread has renewed it
    std::shared_ptr<const TrustStoreSnapshot> next = Read(current.get());
    std::lock_guard lock(current_mutex_);
    current_ = next;
    return next;
  }

 private:
  std::shared_ptr<const TrustStoreSnapshot> Load() {
    std::lock_guard lock(current_mutex_);
    return current_;
  }

  static std::vector<std::string> Roots() {
    std::vector<std::string> roots;
    for (CertStoreLocation location : kAllCertStoreLocations) roots.push_back(CertStoreRoot(location));
    return roots;
  }

  static bool StillCurrent(const TrustStoreSnapshot& s) {
    if (!s.settled || Roots() != s.roots) return false;
    return std::all_of(s.checks.begin(), s.checks.end(),
                       [](const TrustStoreSnapshot::Check& c) { return StatStamp(c.path) == c.stamp; });
  }

  // Called with renew_mutex_ held.
  std::shared_ptr<const TrustStoreSnapshot> Read(const TrustStoreSnapshot* previous) {
    auto s = std::make_shared<TrustStoreSnapshot>();
    s->roots = Roots();
    const StampRecorder record = [&s](const std::string& path, const FileStamp& stamp, bool settled) {
      s->checks.push_back({path, stamp});
      s->settled = s->settled && settled;
    };
    std::map<std::string, FolderVersion> folders;
    auto list = [&](const std::string& path) -> const FolderVersion& {
      FolderVersion& v = folders[path];
      if (auto it = folders_.find(path); it != folders_.end() && !v.known) v = std::move(it->second);
      ListFolderIfChanged(path, v);
      record(path, v.stamp, v.settled);
      return v;
    };
    std::vector<std::string>* lists[] = {&s->root, &s->ca, &s->disallowed};
    for (size_t i = 0; i < std::size(kAllCertStoreLocations); ++i) {
      const std::string location_folder = s->roots[i] + "/" + CertStoreLocationName(kAllCertStoreLocations[i]);
      const std::vector<std::string> stores = list(location_folder).names;
      for (size_t k = 0; k < std::size(kTrustStoreNames); ++k) {
        // The first folder, in name order, whose name is the store's without regard to case.
        std::string folder;
        for (const std::string& name : stores) {
          if (!EqualsIgnoringAsciiCase(name, kTrustStoreNames[k])) continue;
          const std::string path = location_folder + "/" + name;
          const timespec before = StampClock();
          const FileStamp stamp = StatStamp(path);
          record(path, stamp, StampSettled(stamp, before));
          if (S_ISDIR(stamp.mode)) {
            folder = path;
            break;
          }
        }
        if (folder.empty()) continue;
        const std::vector<std::string> files = list(folder).names;
        for (const StoreFileEntry& entry : StoreFolderEntries(folder, files, record)) {
          if (entry.file.parsed->usable) lists[k]->push_back(entry.file.parsed->certificate_der);
        }
      }
    }
    folders_ = std::move(folders);  // only the folders of this reading are kept
    const bool same = previous != nullptr && previous->root == s->root && previous->ca == s->ca &&
                      previous->disallowed == s->disallowed;
    s->generation = same ? previous->generation : ++generations_;
    return s;
  }

  std::mutex current_mutex_;
  std::shared_ptr<const TrustStoreSnapshot> current_;
  std::mutex renew_mutex_;
  std::map<std::string, FolderVersion> folders_;  // guarded by renew_mutex_
  uint64_t generations_ = 0;                      // guarded by renew_mutex_
};

}  // namespace

std::shared_ptr<const TrustStores> CurrentTrustStores() {
  static TrustStoreSnapshots snapshots;
  return snapshots.Current();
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

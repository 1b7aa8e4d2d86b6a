#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

// The Windows certificate stores, each kept as a folder: <root>/<Location>/<StoreName>/. Store
// names match without regard to the case of ASCII letters. The root is $TARVZEF_CERTSTORES, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/tarvzef/certstores for the two current-user locations and
// /etc/tarvzef/certstores for the others.
//
// An entry is NAME.p12 / NAME.pfx (PKCS#12 with an empty password), or NAME.pem / NAME.crt /
// NAME.cer (PEM or DER) with an optional private key NAME.key (PEM, unencrypted, readable by its
// owner only), plus an optional NAME.friendlyname text file. Private keys are never logged,
// shown or copied into error texts. Every function may be called from any thread.
namespace platform {

enum class CertStoreLocation {
  CurrentUser,
  CurrentUserGroupPolicy,
  LocalMachine,
  LocalMachineEnterprise,
  LocalMachineGroupPolicy,
  Users,
};

inline constexpr CertStoreLocation kAllCertStoreLocations[] = {
    CertStoreLocation::CurrentUser,           CertStoreLocation::CurrentUserGroupPolicy,
    CertStoreLocation::LocalMachine,          CertStoreLocation::LocalMachineEnterprise,
    CertStoreLocation::LocalMachineGroupPolicy, CertStoreLocation::Users};

// The folder name of a location ("CurrentUser", ...).
const char* CertStoreLocationName(CertStoreLocation location);

// The root folder that holds the location's folder.
std::string CertStoreRoot(CertStoreLocation location);

// The folder of a store; empty when the location has no such store.
std::string CertStoreFolder(CertStoreLocation location, std::string_view store_name);

// The stores present in a location (their folder names), sorted.
std::vector<std::string> CertStoreNames(CertStoreLocation location);

using PrivateKey = std::shared_ptr<evp_pkey_st>;

struct CertStoreEntry {
  std::string name;             // the file name without its extension
  std::string path;             // the certificate or PKCS#12 file
  std::string certificate_der;  // the certificate, DER
  std::string friendly_name;    // UTF-8; empty when there is none
  bool has_private_key = false; // a key file exists beside it, or the PKCS#12 file holds one
};

// The certificates of a store, ordered by entry name; an entry that cannot be read is left out.
// A missing store gives an empty list.
std::vector<CertStoreEntry> ReadCertStore(CertStoreLocation location, std::string_view store_name);

// The certificates (DER) of the "Root", "CA" and "Disallowed" stores of every location, each list
// in location order and within a store by entry name, read into one snapshot that all threads
// share. The snapshot is read again only when a location folder, store folder or store file has
// changed (FileStamp.h): a certificate file added to, changed in or removed from one of these
// stores counts at the next call, also within the same second. generation changes exactly when one
// of the lists does.
struct TrustStores {
  std::vector<std::string> root;
  std::vector<std::string> ca;
  std::vector<std::string> disallowed;
  uint64_t generation = 0;
};
std::shared_ptr<const TrustStores> CurrentTrustStores();

// Loads the private key of an entry. On failure returns null and sets error to a text that says
// why (never the key or a password).
PrivateKey LoadPrivateKey(const CertStoreEntry& entry, std::string& error);

}  // namespace platform

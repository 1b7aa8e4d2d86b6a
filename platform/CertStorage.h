#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/X509Certificate.h"

// A system certificate store opened by name at one location, as the signer sees it: its
// certificates in store order. Stores are the folders of CertStore.h.
namespace platform {

// The kinds of store a store entry may stand for. Only stSystem names a store folder; stRegistry
// expects a registry path and never opens with a plain name; stMemory is an empty store; stLDAP
// is not provided.
enum class TSBStorageType : uint8_t { stSystem, stRegistry, stLDAP, stMemory };

// The locations a store entry may stand for. The two service locations have no folder.
enum class TSBStorageAccessType : uint8_t {
  atCurrentService,
  atCurrentUser,
  atCurrentUserGroupPolicy,
  atLocalMachine,
  atLocalMachineEnterprise,
  atLocalMachineGroupPolicy,
  atServices,
  atUsers,
};

class CertStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SystemCertStorage {
 public:
  // The names of the current user's stores, sorted; "ROOT", "CA", "MY", "SPC" when the current
  // user's store folder cannot be read.
  static std::vector<std::string> GetAvailableStores();

  // The display name kept for a store in the text file ".friendlyname" of the current user's store
  // folder (first line, UTF-8); empty when there is none.
  static std::string GetStoreFriendlyName(std::string_view name);

  // Opens the store; throws CertStorageError when it cannot be opened.
  SystemCertStorage(TSBStorageType type, TSBStorageAccessType access, std::string_view name);

  TSBStorageType StorageType() const { return type_; }
  TSBStorageAccessType AccessType() const { return access_; }
  const std::string& Name() const { return name_; }

  size_t Count() const { return certificates_.size(); }
  // The certificate at a position; throws std::out_of_range outside the store.
  const X509CertificatePtr& Certificates(size_t index) const { return certificates_.at(index); }

 private:
  TSBStorageType type_;
  TSBStorageAccessType access_;
  std::string name_;
  std::vector<X509CertificatePtr> certificates_;
};

}  // namespace platform

/*
 * Opens a named certificate store on top of the store folders of CertStore.cpp. Access types map
 * to folder locations, and the current user's store names and friendly names are read from that
 * location. The constructor reads a system store's entries once and keeps each certificate that
 * X509Certificate::FromEntry accepts; other store types stay empty or throw.
 */
#include "platform/CertStorage.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The two service access types have no location; nullopt makes the constructor throw.
std::optional<CertStoreLocation> LocationOf(TSBStorageAccessType access) {
  switch (access) {
    case TSBStorageAccessType::atCurrentUser:
      return CertStoreLocation::CurrentUser;
    case TSBStorageAccessType::atCurrentUserGroupPolicy:
      return CertStoreLocation::CurrentUserGroupPolicy;
    case TSBStorageAccessType::atLocalMachine:
      return CertStoreLocation::LocalMachine;
    case TSBStorageAccessType::atLocalMachineEnterprise:
      return CertStoreLocation::LocalMachineEnterprise;
    case TSBStorageAccessType::atLocalMachineGroupPolicy:
      return CertStoreLocation::LocalMachineGroupPolicy;
    case TSBStorageAccessType::atUsers:
      return CertStoreLocation::Users;
    case TSBStorageAccessType::atCurrentService:
    case TSBStorageAccessType::atServices:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> SystemCertStorage::GetAvailableStores() {
  const CertStoreLocation user = CertStoreLocation::CurrentUser;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into false instead of an
  // exception, which selects the fixed list.
  if (!fs::is_directory(fs::path(CertStoreRoot(user)) / CertStoreLocationName(user), ec)) {
    return {"ROOT", "CA", "MY", "SPC"};
  }
  return CertStoreNames(user);
}

std::string SystemCertStorage::GetStoreFriendlyName(std::string_view name) {
  const std::string folder = CertStoreFolder(CertStoreLocation::CurrentUser, name);
  if (folder.empty()) return {};
  std::ifstream in(fs::path(folder) / ".friendlyname", std::ios::binary);
  std::string line;
  // Only the first line counts, with trailing carriage returns and spaces cut, so a file with CRLF
  // endings yields the bare name.
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

SystemCertStorage::SystemCertStorage(TSBStorageType type, TSBStorageAccessType access, std::string_view name)
    : type_(type), access_(access), name_(name) {
  switch (type) {
    case TSBStorageType::stMemory:
      // A memory store opens empty for any access and name, without touching the file system.
      return;
    case TSBStorageType::stRegistry:
      throw CertStorageError("Nie można otworzyć magazynu certyfikatów \"" + name_ +
                             "\": oczekiwano ścieżki rejestru.");
    case TSBStorageType::stLDAP:
      throw CertStorageError("Magazyny certyfikatów LDAP nie są dostępne.");
    case TSBStorageType::stSystem:
      break;
  }
  const auto location = LocationOf(access);
  if (!location || CertStoreFolder(*location, name).empty()) {
    throw CertStorageError("Nie można otworzyć magazynu certyfikatów \"" + name_ + "\".");
  }
  // Certificates stay in ReadCertStore's entry-name order; entries that FromEntry rejects are left
  // out, so Count can be lower than the folder's entries.
  for (auto& entry : ReadCertStore(*location, name)) {
    if (auto cert = X509Certificate::FromEntry(std::move(entry))) certificates_.push_back(std::move(cert));
  }
}

}  // namespace platform

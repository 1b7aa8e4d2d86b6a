#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The Windows registry of the current user and of the local machine, each hive kept as one text
// file in the regedit export format ("Windows Registry Editor Version 5.00"). A file exported by
// regedit on Windows (UTF-16LE with its byte-order mark, or UTF-8) can be used as it is.
//
// Key paths are given below the hive's root, with backslashes ("Software\Tarvzef\Internet"). Key
// and value names match without regard to the case of ASCII letters. A missing file is an empty
// hive. A hive file is parsed once and kept while the file stays the same (device, inode, size and
// the times of its last change); every read checks that, so values written by another process are
// seen at the next read, and a read costs the same however many keys the file holds. Writes re-read
// the file, change it and put the new file in place with one rename (mode 0600).
// All operations may be called from any thread.
namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The hive file: $TARVZEF_REGISTRY_HKCU, else ${XDG_CONFIG_HOME:-$HOME/.config}/tarvzef/HKCU.reg;
// $TARVZEF_REGISTRY_HKLM, else /etc/tarvzef/HKLM.reg.
std::string RegistryHivePath(RegistryRoot root);

// Raised when a value has another type than the one asked for, when a hive file cannot be written,
// or when a hive file that exists cannot be read.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegistryValue {
  // Windows value type numbers: REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4,
  // REG_MULTI_SZ 7, REG_QWORD 11; other numbers are kept as raw bytes.
  uint32_t type = 1;
  std::string text;                  // REG_SZ, REG_EXPAND_SZ: UTF-8
  std::vector<std::string> strings;  // REG_MULTI_SZ: UTF-8
  uint64_t number = 0;               // REG_DWORD, REG_QWORD
  std::string bytes;                 // REG_BINARY and every other type: raw bytes

  bool IsString() const { return type == 1 || type == 2; }
  bool IsInteger() const { return type == 4 || type == 11; }
};

class Registry {
 public:
  explicit Registry(RegistryRoot root) : root_(root) {}

  RegistryRoot Root() const { return root_; }

  // True when the key is listed in the hive or some key below it is.
  bool KeyExists(std::string_view key) const;

  // The value, or nullopt when the key or the value is missing. The default value has the name "".
  std::optional<RegistryValue> ReadValue(std::string_view key, std::string_view name) const;

  // A string value; "" when key or value is missing. Raises RegistryError for a value that is not
  // a string.
  std::string ReadString(std::string_view key, std::string_view name) const;

  // An integer value; nullopt when key or value is missing. Raises RegistryError for a value that
  // is not an integer.
  std::optional<uint64_t> ReadInteger(std::string_view key, std::string_view name) const;

  // Names of the keys directly below key, each once, in the order of the file.
  std::vector<std::string> SubKeyNames(std::string_view key) const;
  // Names of the values of key, in the order of the file.
  std::vector<std::string> ValueNames(std::string_view key) const;

  // Sets a value, creating the key; raises RegistryError when the hive cannot be written.
  void WriteValue(std::string_view key, std::string_view name, const RegistryValue& value);
  void WriteString(std::string_view key, std::string_view name, std::string_view text);
  void WriteInteger(std::string_view key, std::string_view name, uint32_t number);
  // Removes a value; true when it existed.
  bool DeleteValue(std::string_view key, std::string_view name);

 private:
  RegistryRoot root_;
};

// The regedit text form, exposed for tests and tools: parses a whole file (any of the encodings
// above) into keys and values, and writes it back in UTF-8.
struct RegistryKeyData {
  std::string path;  // below the root, as spelled in the file
  std::vector<std::pair<std::string, RegistryValue>> values;
};

std::vector<RegistryKeyData> ParseRegistryFile(std::string_view content, RegistryRoot root);
std::string FormatRegistryFile(const std::vector<RegistryKeyData>& keys, RegistryRoot root);

}  // namespace platform

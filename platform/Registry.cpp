/*
 * Keeps each root's registry in a text file of bracketed key lines and name=data value lines,
 * parses it into a ParsedHive and writes it back whole. Readers go through LoadHive, which caches
 * one parsed hive per root in a HiveCache under its mutex. It reuses that hive while the file's
 * stat stamp is unchanged, and compares bytes while the stamp is too recent to trust. Writers take
 * WriteMutex, copy the cached keys, change the copy and hand it to StoreHive, which formats it,
 * replaces the file atomically and drops the cache so that the next read parses the new file. Key
 * paths match through NormalizeKey, value names without regard to ASCII case.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/Files.h"
#include "platform/TextCase.h"
#include "platform/Utf.h"

namespace platform {
namespace {

// Serialises writers within this process, so two read-modify-write passes cannot lose each other's
// change; other processes are not held off by it.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

std::string_view RootName(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string_view RootAbbreviation(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKCU" : "HKLM";
}

// Strips space, tab, CR and LF from both ends; CR matters because the writer ends lines with CRLF
// and getline leaves the CR in place.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at each backslash and drops empty parts, so doubled, leading or trailing backslashes give
// the same components as the clean path.
std::vector<std::string> KeyComponents(std::string_view key) {
  std::vector<std::string> parts;
  std::string cur;
  // Running one past the end flushes the last component.
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += key[i];
    }
  }
  return parts;
}

// Key paths compare without regard to case and to doubled or trailing backslashes.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  for (const auto& part : KeyComponents(key)) {
    if (!out.empty()) out += '\\';
    out += AsciiLowerCase(part);
  }
  return out;
}

// Text starting with the bytes FF FE is decoded from UTF-16 LE to UTF-8 with those two bytes
// dropped; a leading three-byte marker is dropped; anything else is kept as it is.
std::string DecodeFile(std::string_view raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    return Utf16LeToUtf8(raw.substr(2));
  }
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  return std::string(raw);
}

// Reads a quoted string starting at s[pos] == '"'; on success pos points past the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    const char c = s[pos++];
    // A backslash takes the next character literally; a backslash as the last character leaves the
    // string unclosed, so the result is false.
    if (c == '\\' && pos < s.size()) {
      out += s[pos++];
    } else if (c == '"') {
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Comma-separated bytes of one or two hex digits, blanks ignored; a virtual comma at the end
// flushes the last byte. So "0a, ff" gives 0x0a and 0xff, a trailing comma is accepted, empty
// input gives no bytes, and three digits in one byte fail.
bool ParseHexBytes(std::string_view s, std::string& out) {
  out.clear();
  int value = 0, digits = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : ',';
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      if (digits == 0) {
        if (i < s.size()) return false;  // an empty byte between two commas
        continue;
      }
      out += static_cast<char>(value);
      value = 0, digits = 0;
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0 || ++digits > 2) return false;
    value = value * 16 + d;
  }
  return true;
}

// Splits at NUL characters; an empty part ends the list, so "a", NUL, "b", NUL, NUL gives a and b,
// and anything after a double NUL is dropped.
std::vector<std::string> SplitMultiString(const std::string& utf8) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : utf8) {
    if (c == '\0') {
      if (cur.empty()) break;
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Cuts at the first NUL, dropping the terminator that stored text carries and anything after it.
std::string StripTerminator(std::string s) {
  const size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

bool ParseValueData(std::string_view data, RegistryValue& v) {
  // A quoted string gives type 1; anything after the closing quote is ignored.
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    v = RegistryValue{};
    v.type = 1;
    return ReadQuoted(data, pos, v.text);
  }
  // At least one digit is needed, and more than 8 are refused, so the number fits 32 bits:
  // "dword:0000002a" gives 42.
  if (data.size() > 6 && EqualsIgnoringAsciiCase(data.substr(0, 6), "dword:")) {
    uint64_t n = 0;
    std::string_view digits = data.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      n = n * 16 + static_cast<uint64_t>(d);
    }
    v = RegistryValue{};
    v.type = 4;
    v.number = n;
    return true;
  }
  // "hex:" keeps type 3, "hex(b):" sets type 0xb from the parenthesised hex digits, and "hex():"
  // or missing parentheses fail.
  if (data.size() >= 4 && EqualsIgnoringAsciiCase(data.substr(0, 3), "hex")) {
    uint32_t type = 3;
    size_t colon = data.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view head = data.substr(3, colon - 3);
    if (!head.empty()) {
      if (head.size() < 3 || head.front() != '(' || head.back() != ')') return false;
      type = 0;
      for (char c : head.substr(1, head.size() - 2)) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        type = type * 16 + static_cast<uint32_t>(d);
      }
    }
    std::string bytes;
    if (!ParseHexBytes(data.substr(colon + 1), bytes)) return false;
    v = RegistryValue{};
    v.type = type;
    // Types 1 and 2 become UTF-16 LE text, 7 a list of such strings, 4 and 11 a little-endian
    // number from at most 8 bytes (so "hex(4):2a,00,00,00" gives 42); any other type keeps the raw
    // bytes.
    switch (type) {
      case 1:
      case 2:
        v.text = StripTerminator(Utf16LeToUtf8(bytes));
        break;
      case 7:
        v.strings = SplitMultiString(Utf16LeToUtf8(bytes));
        break;
      case 4:
      case 11:
        for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
          v.number |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        }
        break;
      default:
        v.bytes = bytes;
    }
    return true;
  }
  return false;
}

// Joins the continuation lines of hex values (a line ending in a backslash).
std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line, pending;
  bool continuing = false;
  bool hex_value = false;  // decided by the first line, so that a long value is joined in one pass
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (continuing) {
      pending += t;
    } else {
      pending = t;
      // Only the first line decides: one with = but no =" counts as a hex value, so a quoted
      // string ending in a backslash is never joined. Lines are trimmed before joining, so the
      // indentation of continuation lines vanishes.
      hex_value = pending.find('=') != std::string::npos && pending.find("=\"") == std::string::npos;
    }
    if (hex_value && !pending.empty() && pending.back() == '\\') {
      pending.pop_back();
      continuing = true;
      continue;
    }
    continuing = false;
    lines.push_back(pending);
  }
  // A file that ends inside a continuation still yields the joined line.
  if (continuing) lines.push_back(pending);
  return lines;
}

// Used by the writers, which change a copy of the keys: one pass, like the rewrite that follows.
RegistryKeyData* FindKey(std::vector<RegistryKeyData>& keys, std::string_view path) {
  const std::string n = NormalizeKey(path);
  for (auto& k : keys) {
    // Every path is normalised on each call; the pointer returned stays valid only until keys
    // grows.
    if (NormalizeKey(k.path) == n) return &k;
  }
  return nullptr;
}

// Strips "HKEY_CURRENT_USER\" (or its abbreviation) from a key line; false when the key belongs
// to another root.
bool KeyBelowRoot(std::string_view full, RegistryRoot root, std::string& below) {
  // Accepts the full root name or its abbreviation in any case, only when followed by the end or a
  // backslash, so a longer name that merely starts with it is rejected; the root itself gives an
  // empty below.
  for (std::string_view prefix : {RootName(root), RootAbbreviation(root)}) {
    if (full.size() >= prefix.size() && EqualsIgnoringAsciiCase(full.substr(0, prefix.size()), prefix) &&
        (full.size() == prefix.size() || full[prefix.size()] == '\\')) {
      below = std::string(full.substr(std::min(full.size(), prefix.size() + 1)));
      return true;
    }
  }
  return false;
}

// The normalised paths of the keys below parent (itself excluded) form one range of an ordered map:
// they begin with parent + "\\", and "]" is the character after "\\".
template <typename Map>
auto RangeBelow(Map& index, const std::string& parent) {
  // An empty parent is the root, so every key is in range, including the root key's own empty
  // path.
  if (parent.empty()) return std::make_pair(index.begin(), index.end());
  // For parent "a" the range holds "a\b" and "a\b\c" but not "ab" or "a!"; this relies on the
  // paths being lower case, since upper-case letters and '[' sort below the backslash.
  return std::make_pair(index.lower_bound(parent + '\\'), index.lower_bound(parent + ']'));
}

// A hive file parsed once: its keys in the order of the file, each found by its normalised path.
struct ParsedHive {
  std::vector<RegistryKeyData> keys;
  std::map<std::string, size_t> index;  // normalised path -> position in keys

  // The pointer stays valid while this hive lives; callers hold the hive through the shared_ptr
  // from LoadHive.
  const RegistryKeyData* Find(std::string_view path) const {
    const auto it = index.find(NormalizeKey(path));
    return it == index.end() ? nullptr : &keys[it->second];
  }
};

ParsedHive ParseHive(std::string_view content, RegistryRoot root);

// When a file was changed has the resolution of the kernel's clock tick, so a file changed again
// within the same tick (and to the same size) keeps its stamps. A file whose stamps are this close
// to the moment it was read is compared byte for byte on the next read.
constexpr int64_t kRacyMarginNs = 1'000'000'000;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The fields whose change shows a rewrite, or a rename over the file, each with nanosecond times;
// mode is not part of it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  explicit FileStamp(const struct stat& st)
      : device(st.st_dev),
        inode(st.st_ino),
        size(st.st_size),
        modified_ns(Nanoseconds(st.st_mtim)),
        changed_ns(Nanoseconds(st.st_ctim)) {}
  FileStamp() = default;
  bool operator==(const FileStamp&) const = default;
};

// The parsed hive of one root, kept while its file keeps its stamps.
struct HiveCache {
  std::mutex mutex;
  // The path this cache was filled for; when the environment names another path, the cache is
  // emptied.
  std::string path;
  FileStamp stamp;
  std::shared_ptr<const ParsedHive> hive;  // null: nothing kept
  bool racy = false;                       // stamps too recent to be trusted alone
  std::string content;                     // the bytes parsed, kept while racy
};

HiveCache& CacheOf(RegistryRoot root) {
  // One cache per root, living as long as the process.
  static HiveCache caches[2];
  return caches[root == RegistryRoot::CurrentUser ? 0 : 1];
}

const std::shared_ptr<const ParsedHive>& EmptyHive() {
  // Returned for a missing file, so readers need no null check.
  static const auto empty = std::make_shared<const ParsedHive>();
  return empty;
}

int64_t Now() {
  // The fine real-time clock, in the same nanosecond units as the file times it is compared with.
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

// Reads the whole file with the stamps of what was read; false when the file is missing (or cannot
// be opened and stat does not see it either, as for a file that went away meanwhile).
bool ReadHiveFile(const std::string& path, std::string& content, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat probe;
    // A failed open counts as a missing file for ENOENT or ENOTDIR, or when stat fails too; a file
    // that stat still sees but that cannot be opened, as with EACCES, throws.
    if (err == ENOENT || err == ENOTDIR || ::stat(path.c_str(), &probe) != 0) return false;
    throw RegistryError("cannot read the registry file " + path);
  }
  content.clear();
  // fstat on the open descriptor gives the stamps of the bytes read, not those of the stat in
  // LoadHive, which a rename may have outdated.
  const bool ok = ::fstat(fd, &st) == 0 && ReadToEnd(fd, content);
  ::close(fd);
  if (!ok) throw RegistryError("cannot read the registry file " + path);
  return true;
}

std::shared_ptr<const ParsedHive> LoadHive(RegistryRoot root) {
  HiveCache& cache = CacheOf(root);
  const std::string path = RegistryHivePath(root);
  std::lock_guard lock(cache.mutex);
  // A changed path drops what was kept for the old one.
  if (cache.path != path) {
    cache.path = path;
    cache.hive.reset();
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    cache.hive.reset();
    return EmptyHive();
  }
  // One stat suffices when the cache is not racy and the stamp is unchanged.
  if (cache.hive && !cache.racy && cache.stamp == FileStamp(st)) return cache.hive;

  // Taken before the read, so the racy test below measures from a moment no later than the read
  // itself.
  const int64_t read_at = Now();
  std::string content;
  if (!ReadHiveFile(path, content, st)) {
    cache.hive.reset();
    return EmptyHive();
  }
  // A racy cache whose kept bytes equal the new ones is reused without parsing; otherwise the file
  // is parsed anew.
  if (!(cache.hive && cache.racy && content == cache.content)) {
    cache.hive = std::make_shared<const ParsedHive>(ParseHive(content, root));
  }
  cache.stamp = FileStamp(st);
  // Racy when either file time is within one second of read_at or later: one changed at 10.2 s and
  // read at 10.9 s is racy, since 10.2 + 1 >= 10.9, while one changed at 8.0 s is not.
  cache.racy = std::max(cache.stamp.modified_ns, cache.stamp.changed_ns) + kRacyMarginNs >= read_at;
  // Bytes are kept only while racy, for the byte comparison on the next load.
  cache.content = cache.racy ? std::move(content) : std::string();
  return cache.hive;
}

// A hive written by this process is read again from its file.
void ForgetHive(RegistryRoot root) {
  HiveCache& cache = CacheOf(root);
  std::lock_guard lock(cache.mutex);
  // Dropping the hive makes the next LoadHive parse the file again instead of trusting stamps.
  cache.hive.reset();
  cache.content.clear();
}

void MakeDirectories(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st;
  // An entry that stat sees stops the recursion, whatever its type.
  if (::stat(dir.c_str(), &st) == 0) return;
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeDirectories(dir.substr(0, slash));
  // Parents are created first, each with mode 0700; an EEXIST from a concurrent creator is
  // accepted.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw RegistryError("cannot create the folder " + dir + ": " + ErrnoText(errno));
  }
}

void StoreHive(RegistryRoot root, const std::vector<RegistryKeyData>& keys) {
  const std::string path = RegistryHivePath(root);
  std::string dir = FolderOf(path);
  if (dir.size() > 1) dir.pop_back();  // the folder without its "/"; the root keeps it
  MakeDirectories(dir);
  FileError error;
  // Written as the process's own file with mode 0600, a link at the path replaced rather than
  // followed; on failure the old file stays whole and the error carries the errno text.
  if (!ReplaceFile(path, FormatRegistryFile(keys, root), 0600, ReplaceRule::kOwnFile, error)) {
    throw RegistryError("cannot write the registry file " + path + ": " + ErrnoText(error.code));
  }
  ForgetHive(root);
}

void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    // The inverse of ReadQuoted: a backslash goes before each backslash and quote.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
}

// Lower-case two-digit bytes joined by commas, with no spaces and no line continuations, so bytes
// 0x0a and 0xff give "0a,ff" and a long value stays on one line.
void AppendHex(std::string& out, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
}

std::string FormatValueData(const RegistryValue& v) {
  std::string out;
  char buf[32];
  switch (v.type) {
    case 1:
      out += '"';
      AppendEscaped(out, v.text);
      out += '"';
      return out;
    case 4:
      // Only the low 32 bits are written: 42 gives "dword:0000002a".
      std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.number & 0xFFFFFFFFu));
      return buf;
    case 2:
      out = "hex(2):";
      AppendHex(out, Utf8ToUtf16Le(v.text) + std::string(2, '\0'));
      return out;
    case 7: {
      std::string joined;
      // Each string is UTF-16 LE with its own two-byte terminator, and one more terminator ends
      // the list, which SplitMultiString stops at.
      for (const auto& s : v.strings) joined += Utf8ToUtf16Le(s) + std::string(2, '\0');
      joined += std::string(2, '\0');
      out = "hex(7):";
      AppendHex(out, joined);
      return out;
    }
    case 11: {
      std::string bytes;
      // Always 8 little-endian bytes, which ParseValueData reassembles into the number.
      for (int i = 0; i < 8; ++i) bytes += static_cast<char>((v.number >> (8 * i)) & 0xFF);
      out = "hex(b):";
      AppendHex(out, bytes);
      return out;
    }
    case 3:
      out = "hex:";
      AppendHex(out, v.bytes);
      return out;
    default:
      // Any other type is written with its number in hex in parentheses, which ParseValueData
      // reads back as the type.
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      out = buf;
      AppendHex(out, v.bytes);
      return out;
  }
}

}  // namespace

std::string RegistryHivePath(RegistryRoot root) {
  // A non-empty environment variable per root overrides the path; otherwise the machine root has a
  // fixed path, and the user root lives under XDG_CONFIG_HOME when that is absolute, else under
  // HOME.
  const char* env = std::getenv(root == RegistryRoot::CurrentUser ? "TARVZEF_REGISTRY_HKCU"
                                                                   : "TARVZEF_REGISTRY_HKLM");
  if (env != nullptr && *env != '\0') return env;
  if (root == RegistryRoot::LocalMachine) return "/etc/tarvzef/HKLM.reg";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/tarvzef/HKCU.reg";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/tarvzef/HKCU.reg";
}

namespace {

// A key while its file is read: deleted values and keys stay in place, marked, until the end, so
// that every line costs the same however many keys came before it.
struct KeyUnderConstruction {
  RegistryKeyData data;
  bool deleted = false;
  // Parallel to data.values: true for a value that a later "-" removed.
  std::vector<bool> value_deleted;
  std::unordered_map<std::string, size_t> value_at;  // lower-case name -> live value
};

void SetParsedValue(KeyUnderConstruction& key, const std::string& name, std::string_view data) {
  const std::string lower = AsciiLowerCase(name);
  const auto existing = key.value_at.find(lower);
  // "-" removes the value when present; a name not seen is ignored.
  if (data == "-") {
    if (existing != key.value_at.end()) {
      key.value_deleted[existing->second] = true;
      key.value_at.erase(existing);
    }
    return;
  }
  RegistryValue v;
  // An unparsable data part skips the line and leaves any earlier value of that name.
  if (!ParseValueData(data, v)) return;
  if (existing != key.value_at.end()) {
    // A repeated name replaces the data in place, keeping the first spelling and position.
    key.data.values[existing->second].second = std::move(v);
    return;
  }
  key.value_at.emplace(lower, key.data.values.size());
  key.data.values.emplace_back(name, std::move(v));
  key.value_deleted.push_back(false);
}

ParsedHive ParseHive(std::string_view content, RegistryRoot root) {
  std::vector<KeyUnderConstruction> keys;
  std::map<std::string, size_t> live;  // normalised path -> position of the live key
  KeyUnderConstruction* current = nullptr;
  for (const std::string& line : LogicalLines(DecodeFile(content))) {
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string inner = line.substr(1, line.size() - 2);
      // A leading '-' removes the key and every key below it.
      const bool remove = !inner.empty() && inner[0] == '-';
      if (remove) inner.erase(0, 1);
      std::string below;
      current = nullptr;
      // A key of the other root, or one under no root, leaves current null, so its value lines are
      // skipped.
      if (!KeyBelowRoot(inner, root, below)) continue;
      const std::string n = NormalizeKey(below);
      if (remove) {
        if (const auto it = live.find(n); it != live.end()) {
          keys[it->second].deleted = true;
          live.erase(it);
        }
        auto [from, to] = RangeBelow(live, n);
        if (n.empty()) from = to;  // the root's removal takes only the root key itself
        for (auto it = from; it != to; ++it) keys[it->second].deleted = true;
        live.erase(from, to);
        continue;
      }
      // A repeated key line reopens the live key, so values merge; after a removal the same path
      // starts a new key at the end of the file order.
      const auto [it, added] = live.emplace(n, keys.size());
      if (added) keys.push_back(KeyUnderConstruction{RegistryKeyData{below, {}}, false, {}, {}});
      current = &keys[it->second];
      continue;
    }
    if (current == nullptr) continue;  // header line, or values of a key of another root
    std::string name;
    size_t pos = 0;
    // @ names the unnamed value, stored with an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
      continue;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // Spaces before the = are allowed; a line without = is skipped.
    if (pos >= line.size() || line[pos] != '=') continue;
    SetParsedValue(*current, name, Trim(std::string_view(line).substr(pos + 1)));
  }

  // Builds the result in file order, dropping deleted keys and values; index positions refer to
  // these compacted keys.
  ParsedHive hive;
  hive.keys.reserve(live.size());
  for (auto& k : keys) {
    if (k.deleted) continue;
    RegistryKeyData data{std::move(k.data.path), {}};
    for (size_t i = 0; i < k.data.values.size(); ++i) {
      if (!k.value_deleted[i]) data.values.push_back(std::move(k.data.values[i]));
    }
    hive.index.emplace(NormalizeKey(data.path), hive.keys.size());
    hive.keys.push_back(std::move(data));
  }
  return hive;
}

}  // namespace

std::vector<RegistryKeyData> ParseRegistryFile(std::string_view content, RegistryRoot root) {
  return ParseHive(content, root).keys;
}

std::string FormatRegistryFile(const std::vector<RegistryKeyData>& keys, RegistryRoot root) {
  // Each key is written with the full root name, lines end in CRLF and a blank line follows each
  // key; the root key's empty path gives just the root name.
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const auto& k : keys) {
    out += '[';
    out += RootName(root);
    if (!k.path.empty()) out += "\\" + k.path;
    out += "]\r\n";
    for (const auto& [name, value] : k.values) {
      if (name.empty()) {
        out += '@';
      } else {
        out += '"';
        AppendEscaped(out, name);
        out += '"';
      }
      out += '=';
      out += FormatValueData(value);
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

bool Registry::KeyExists(std::string_view key) const {
  const auto hive = LoadHive(root_);
  const std::string n = NormalizeKey(key);
  // A key also counts as existing when only keys below it are listed; for an empty path, the root
  // exists when any key does.
  if (hive->index.count(n) != 0) return true;
  const auto [from, to] = RangeBelow(hive->index, n);
  return from != to;
}

std::optional<RegistryValue> Registry::ReadValue(std::string_view key, std::string_view name) const {
  const auto hive = LoadHive(root_);
  const RegistryKeyData* k = hive->Find(key);
  if (k == nullptr) return std::nullopt;
  for (const auto& [n, v] : k->values) {
    // The first value whose name matches in any ASCII case; it is returned as a copy, so it
    // outlives the hive.
    if (EqualsIgnoringAsciiCase(n, name)) return v;
  }
  return std::nullopt;
}

std::string Registry::ReadString(std::string_view key, std::string_view name) const {
  const auto v = ReadValue(key, name);
  // A missing value reads as an empty string; a value of another type throws.
  if (!v) return {};
  if (!v->IsString()) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->text;
}

std::optional<uint64_t> Registry::ReadInteger(std::string_view key, std::string_view name) const {
  const auto v = ReadValue(key, name);
  // A missing value gives nullopt; a value of another type throws.
  if (!v) return std::nullopt;
  if (!v->IsInteger()) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->number;
}

std::vector<std::string> Registry::SubKeyNames(std::string_view key) const {
  const auto hive = LoadHive(root_);
  const std::string parent = NormalizeKey(key);
  // Depth is the parent's component count, so each key below yields its component at that depth: a
  // key listed only as "a\b\c" still makes b a child of a.
  const size_t depth = KeyComponents(key).size();
  std::vector<size_t> below;
  const auto [from, to] = RangeBelow(hive->index, parent);
  for (auto it = from; it != to; ++it) {
    // The root key's empty path is no child.
    if (!it->first.empty()) below.push_back(it->second);
  }
  // Positions in keys follow the file, so sorting them restores the file order.
  std::sort(below.begin(), below.end());  // the order of the file
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (size_t at : below) {
    std::string child = KeyComponents(hive->keys[at].path)[depth];
    // Names are deduplicated without regard to case, keeping the first spelling in file order.
    if (seen.insert(AsciiLowerCase(child)).second) names.push_back(std::move(child));
  }
  return names;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const {
  std::vector<std::string> names;
  const auto hive = LoadHive(root_);
  if (const RegistryKeyData* k = hive->Find(key)) {
    // In stored order; empty for a missing key.
    for (const auto& [n, v] : k->values) names.push_back(n);
  }
  return names;
}

void Registry::WriteValue(std::string_view key, std::string_view name, const RegistryValue& value) {
  std::lock_guard lock(WriteMutex());
  // The cached hive is never changed; its keys are copied, the copy is changed and the whole file
  // is rewritten.
  auto keys = LoadHive(root_)->keys;
  RegistryKeyData* k = FindKey(keys, key);
  if (k == nullptr) {
    // A new key goes to the end with its path as given; reads normalise it later.
    keys.push_back(RegistryKeyData{std::string(key), {}});
    k = &keys.back();
  }
  auto it = std::find_if(k->values.begin(), k->values.end(),
                         [&](const auto& p) { return EqualsIgnoringAsciiCase(p.first, name); });
  if (it != k->values.end()) {
    // An existing value keeps its name's spelling and position.
    it->second = value;
  } else {
    k->values.emplace_back(std::string(name), value);
  }
  StoreHive(root_, keys);
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view text) {
  RegistryValue v;
  v.type = 1;
  v.text = std::string(text);
  WriteValue(key, name, v);
}

void Registry::WriteInteger(std::string_view key, std::string_view name, uint32_t number) {
  RegistryValue v;
  v.type = 4;
  v.number = number;
  WriteValue(key, name, v);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name) {
  std::lock_guard lock(WriteMutex());
  auto keys = LoadHive(root_)->keys;
  RegistryKeyData* k = FindKey(keys, key);
  // False, writing nothing, when the key or the value is missing.
  if (k == nullptr) return false;
  const size_t before = k->values.size();
  // Removes every value of that name in any case; the key stays even when it has no values left.
  std::erase_if(k->values, [&](const auto& p) { return EqualsIgnoringAsciiCase(p.first, name); });
  if (k->values.size() == before) return false;
  StoreHive(root_, keys);
  return true;
}

}  // namespace platform

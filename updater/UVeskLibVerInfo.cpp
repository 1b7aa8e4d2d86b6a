/*
 * Reads a Windows-style version resource block from an ELF file's section and answers version
 * queries from it. ReadElfVersionSection opens the file and checks its ELF identity. It then hands
 * the matching header layout to FindVersionSection, which walks the section table to the named
 * section and returns its bytes. LoadVersionBlock trims those bytes to the root node's length,
 * keeps them in FBuffer, and caches the fixed file information and the first translation. Every
 * later query goes through QueryValue, which reparses from the root with ParseNode and follows a
 * backslash path one child at a time with FindChild.
 */
#include "updater/UVeskLibVerInfo.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/TextCase.h"
#include "platform/Utf.h"

namespace {

// Longer sections are read only up to this cap; LoadVersionBlock then trims the result to the
// block's own length.
constexpr size_t kMaxBlockSize = 0xFFFF;  // wLength is 16-bit
// Upper bound on the section-name table held in memory; a larger table makes the search fail
// instead of allocating it.
constexpr size_t kMaxSectionNames = 1 << 20;

// Reads a little-endian 16-bit word; off + 1 must lie inside b, which ParseNode's limit checks
// guarantee.
uint16_t Rd16(const std::string& b, size_t off) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8));
}

// Rounds up to the next multiple of 4, the alignment of values and child nodes: 38 becomes 40, and
// 40 stays 40.
size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// One node of the block: its header, key, value and where its children lie.
struct Node {
  // Offset just past this node, off plus its length field; every other offset in the node is
  // clamped to it.
  size_t end = 0;
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::string key;  // UTF-8
  // Offset of the value: the first 4-aligned position after the key's terminator.
  size_t value = 0;
  // Value size in bytes, after text lengths are doubled and the result is clipped to the node.
  size_t value_bytes = 0;
  // Offset of the first child, 4-aligned after the value; it equals end when the node has no
  // children.
  size_t children = 0;
};

// Parses the node header at off without reading past limit, which must not exceed b.size().
// Example: a node at 0 with length 100 and a 15-character key reads 16 UTF-16 units including the
// terminator, so p = 6 + 32 = 38 and value = 40. With type 0 and value_length 52, the value spans
// bytes 40 to 92 and the children start at 92.
std::optional<Node> ParseNode(const std::string& b, size_t off, size_t limit) {
  // The off > limit test comes first so that limit - off cannot wrap; fewer than 6 bytes cannot
  // hold the three header words.
  if (off > limit || limit - off < 6) return std::nullopt;
  const uint16_t length = Rd16(b, off);
  // A length under 6, or one running past limit, rejects the node, which keeps every later read
  // inside b.
  if (length < 6 || length > limit - off) return std::nullopt;
  Node n;
  n.end = off + length;
  n.value_length = Rd16(b, off + 2);
  n.type = Rd16(b, off + 4);
  size_t p = off + 6;
  std::string key_utf16;
  for (;;) {
    // p never passes n.end, so this subtraction cannot wrap.
    if (n.end - p < 2) return std::nullopt;  // a key without its terminator
    const uint16_t u = Rd16(b, p);
    p += 2;
    if (u == 0) break;
    key_utf16 += b.substr(p - 2, 2);
  }
  n.key = platform::Utf16LeToUtf8(key_utf16);
  n.value = std::min(Align4(p), n.end);
  // Type 1 marks text, whose value length counts 16-bit units, so 10 units mean 20 bytes; any
  // other type counts bytes.
  const size_t wanted = n.type == 1 ? size_t{n.value_length} * 2 : n.value_length;
  n.value_bytes = std::min(wanted, n.end - n.value);
  n.children = std::min(Align4(n.value + n.value_bytes), n.end);
  return n;
}

// Walks parent's children in order, each starting at the previous child's end rounded up to 4, and
// returns the first whose key matches ignoring ASCII case. A malformed child ends the walk with
// nullopt even when a match lies further on.
std::optional<Node> FindChild(const std::string& b, const Node& parent, const std::string& key) {
  size_t off = parent.children;
  while (off < parent.end) {
    const auto child = ParseNode(b, off, parent.end);
    if (!child) return std::nullopt;
    if (platform::EqualsIgnoringAsciiCase(child->key, key)) return child;
    const size_t next = Align4(child->end);
    if (next <= off) return std::nullopt;
    off = next;
  }
  return std::nullopt;
}

// Splits on backslashes and drops empty parts, so "\" yields no parts and addresses the root
// itself, while "\VarFileInfo\Translation" yields two.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// dladdr on a function of this file names the shared object or program that contains it, and that
// name is used only if it is an absolute path. Otherwise the program's link in /proc is used, and
// failing both the result is empty.
std::string SelfPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CreateVersionInfo), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  char buf[4096];
  // readlink does not terminate its output, so the returned length builds the string.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// stat follows symbolic links, so a link to a regular file counts; folders and missing paths do
// not.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fills out with exactly len bytes from offset off, repeating pread after short reads; reaching
// end of file or an error first returns false.
bool ReadAt(int fd, uint64_t off, size_t len, std::string& out) {
  out.assign(len, '\0');
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, out.data() + done, len - done, static_cast<off_t>(off + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The ELF headers as the two classes lay them out, reduced to the fields the search needs.
struct Section {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

// Serves both ELF classes through the header types passed in. Section 0 is read first because,
// under extended numbering, it carries the real section count in its size and the name-table index
// in its link.
template <class Ehdr, class Shdr>
std::optional<std::string> FindVersionSection(int fd, uint64_t file_size) {
  std::string raw;
  if (!ReadAt(fd, 0, sizeof(Ehdr), raw)) return std::nullopt;
  Ehdr eh;
  std::memcpy(&eh, raw.data(), sizeof eh);
  // A zero table offset means there is no section table; requiring e_shentsize to be at least one
  // Shdr also keeps the division on the count check from dividing by zero.
  if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Shdr)) return std::nullopt;
  auto read_section = [&](uint64_t index, Section& s) {
    const uint64_t at = eh.e_shoff + index * eh.e_shentsize;
    // at < e_shoff catches a wrapped multiplication; the remaining tests keep the whole entry
    // inside the file.
    if (at < eh.e_shoff || at > file_size || file_size - at < sizeof(Shdr)) return false;
    std::string bytes;
    if (!ReadAt(fd, at, sizeof(Shdr), bytes)) return false;
    Shdr sh;
    std::memcpy(&sh, bytes.data(), sizeof sh);
    s = Section{sh.sh_name, sh.sh_type, sh.sh_offset, sh.sh_size, sh.sh_link};
    return true;
  };
  uint64_t count = eh.e_shnum;
  uint64_t names_index = eh.e_shstrndx;
  Section first;
  if (!read_section(0, first)) return std::nullopt;
  if (count == 0) count = first.size;  // extended numbering
  if (names_index == SHN_XINDEX) names_index = first.link;
  // The count may not exceed the number of entries the file could hold, and the name-table index
  // must be one of them.
  if (count == 0 || count > file_size / eh.e_shentsize || names_index >= count) return std::nullopt;
  Section names;
  if (!read_section(names_index, names) || names.type == SHT_NOBITS) return std::nullopt;
  if (names.offset > file_size || names.size > file_size - names.offset || names.size > kMaxSectionNames) {
    return std::nullopt;
  }
  std::string table;
  if (!ReadAt(fd, names.offset, static_cast<size_t>(names.size), table)) return std::nullopt;
  static constexpr std::string_view kName = ".rsrc.version";
  for (uint64_t i = 1; i < count; ++i) {
    Section s;
    if (!read_section(i, s)) return std::nullopt;
    // A name offset outside the table, or a name with no terminating NUL, only skips that section.
    if (s.name >= table.size()) continue;
    const size_t end = table.find('\0', s.name);
    if (end == std::string::npos || std::string_view(table).substr(s.name, end - s.name) != kName) continue;
    // The first section with the wanted name decides the result: if its data is absent or does not
    // fit the file, the search fails rather than trying later sections of that name.
    if (s.type == SHT_NOBITS || s.offset > file_size || s.size > file_size - s.offset || s.size < 6) {
      return std::nullopt;
    }
    std::string block;
    const size_t len = static_cast<size_t>(std::min<uint64_t>(s.size, kMaxBlockSize));
    if (!ReadAt(fd, s.offset, len, block)) return std::nullopt;
    return block;
  }
  return std::nullopt;
}

struct LanguageRow {
  TVersionLanguage lang;
  uint16_t id;
};

// Language identifiers in enum order. The first 33 members take consecutive values from 1025, so
// member 8 gets 1033. The last 13 come from rest, whose final 0 belongs to vlUnknown. The table is
// built once, on first use.
const std::array<uint16_t, 46>& LanguageIds() {
  static const std::array<uint16_t, 46> ids = [] {
    std::array<uint16_t, 46> a{};
    for (int i = 0; i < 33; ++i) a[i] = static_cast<uint16_t>(1025 + i);
    const uint16_t rest[] = {2052, 2055, 2057, 2058, 2060, 2064, 2067, 2068, 2070, 2074, 3084, 4108, 0};
    for (int i = 0; i < 13; ++i) a[33 + i] = rest[i];
    return a;
  }();
  return ids;
}

// Code page of each TVersionCharSet member in order; the final -1 belongs to vcsUnknown.
constexpr std::array<int32_t, 13> kCodePages = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256, -1};

}  // namespace

// Indexes 0 to 2 give minor, major and build; 3 and every other value give release.
uint16_t TLongVersion::All(int i) const {
  switch (i) {
    case 0:
      return Minor();
    case 1:
      return Major();
    case 2:
      return Build();
    default:
      return Release();
  }
}

// lang indexes the table directly, so vlUnknown maps to 0.
uint16_t VersionLanguageId(TVersionLanguage lang) { return LanguageIds()[static_cast<size_t>(lang)]; }

int32_t VersionCharSetCodePage(TVersionCharSet cs) { return kCodePages[static_cast<size_t>(cs)]; }

// Only regular, little-endian ELF files are searched, and the class byte picks the 64- or 32-bit
// layout; any other class yields nullopt. After a successful open, the descriptor is closed on
// every path.
std::optional<std::string> ReadElfVersionSection(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> block;
  struct stat st;
  std::string ident;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, 0, EI_NIDENT, ident) &&
      std::memcmp(ident.data(), ELFMAG, SELFMAG) == 0 && ident[EI_DATA] == ELFDATA2LSB) {
    const auto size = static_cast<uint64_t>(st.st_size);
    if (ident[EI_CLASS] == ELFCLASS64) {
      block = FindVersionSection<Elf64_Ehdr, Elf64_Shdr>(fd, size);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
      block = FindVersionSection<Elf32_Ehdr, Elf32_Shdr>(fd, size);
    }
  }
  ::close(fd);
  return block;
}

TVersionInfo::TVersionInfo(std::string AFileName) : FFileName(std::move(AFileName)) { LoadVersionData(); }

// Rereads from the new file; the old block does not survive, even when the new file has none.
void TVersionInfo::SetFileName(const std::string& name) {
  FBuffer.clear();
  FFileName = name;
  LoadVersionData();
}

// Clears every cached part first, so an unreadable file, or one with no section, leaves an invalid
// object rather than the previous file's data.
void TVersionInfo::LoadVersionData() {
  FValid = false;
  FBuffer.clear();
  FSize = 0;
  FFixed.reset();
  FTranslation.reset();
  auto block = ReadElfVersionSection(FFileName);
  if (block) LoadVersionBlock(std::move(*block));
}

// Resets the state again because tests call this directly, without going through LoadVersionData.
void TVersionInfo::LoadVersionBlock(std::string block) {
  FValid = false;
  FBuffer.clear();
  FSize = 0;
  FFixed.reset();
  FTranslation.reset();
  // The block's own length says how much of the section it takes.
  if (block.size() < 6) return;
  const uint16_t length = Rd16(block, 0);
  if (length < 6 || length > block.size()) return;
  // An 800-byte section whose first word is 752 keeps 752 bytes, so any padding after the block is
  // never parsed.
  block.resize(length);
  FBuffer = std::move(block);
  FSize = static_cast<uint32_t>(FBuffer.size());
  // Only the root node is checked here; deeper nodes are parsed, and may fail, on each query.
  FValid = ParseNode(FBuffer, 0, FBuffer.size()).has_value();
  if (!FValid) return;
  // Fixed information is cached only when the root value holds a whole VS_FIXEDFILEINFO and its
  // signature field matches; otherwise GetFixedFileInfo stays null.
  if (auto fixed = QueryValue("\\"); fixed && fixed->size() >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO f;
    std::memcpy(&f, fixed->data(), sizeof f);
    if (f.dwSignature == 0xFEEF04BD) FFixed = f;
  }
  // Only the first translation is kept: its first word is the language and its second the code
  // page.
  if (auto tr = QueryValue("\\VarFileInfo\\Translation"); tr && tr->size() >= 4) {
    FTranslation = TVersionTranslation{Rd16(*tr, 0), Rd16(*tr, 2)};
  }
}

// Parses from the root on every call, then descends one path part at a time; a path with no parts
// returns the root's own value.
std::optional<std::string> TVersionInfo::QueryValue(const std::string& path) const {
  if (!FValid) return std::nullopt;
  auto node = ParseNode(FBuffer, 0, FBuffer.size());
  if (!node) return std::nullopt;
  for (const std::string& part : SplitPath(path)) {
    node = FindChild(FBuffer, *node, part);
    if (!node) return std::nullopt;
  }
  return FBuffer.substr(node->value, node->value_bytes);
}

const TVersionTranslation* TVersionInfo::GetTranslation() const {
  return FValid && FTranslation ? &*FTranslation : nullptr;
}

const VS_FIXEDFILEINFO* TVersionInfo::GetFixedFileInfo() const { return FValid && FFixed ? &*FFixed : nullptr; }

TLongVersion TVersionInfo::GetFileLongVersion() const {
  const VS_FIXEDFILEINFO* f = GetFixedFileInfo();
  if (f == nullptr) return {};
  return {static_cast<int32_t>(f->dwFileVersionMS), static_cast<int32_t>(f->dwFileVersionLS)};
}

TLongVersion TVersionInfo::GetProductLongVersion() const {
  const VS_FIXEDFILEINFO* f = GetFixedFileInfo();
  if (f == nullptr) return {};
  return {static_cast<int32_t>(f->dwProductVersionMS), static_cast<int32_t>(f->dwProductVersionLS)};
}

std::string TVersionInfo::GetTranslationName() const {
  const TVersionTranslation* t = GetTranslation();
  if (t == nullptr) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X%04X", t->Language, t->CodePage);
  return buf;
}

// With no translation, the name part is empty and SplitPath drops it, so the lookup goes straight
// from StringFileInfo to VerName.
std::string TVersionInfo::GetVerValue(const std::string& VerName) const {
  if (!FValid) return {};
  const auto value = QueryValue("\\StringFileInfo\\" + GetTranslationName() + "\\" + VerName);
  if (!value) return {};
  std::string utf16 = *value;
  // Cuts at the first 16-bit zero found at an even offset, dropping a stored terminator and
  // anything after it.
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    if (utf16[i] == 0 && utf16[i + 1] == 0) {
      utf16.resize(i);
      break;
    }
  }
  return platform::Utf16LeToUtf8(utf16);
}

std::string TVersionInfo::GetFileVersion() const {
  std::string v = GetVerValue("FileVersion");
  // Falls back to the fixed information as text: MS 0x00010002 and LS 0x00030004 give 1.2.3.4. A
  // valid block without fixed information gives 0.0.0.0.
  if (v.empty() && FValid) v = LongVersionToText(GetFileLongVersion());
  return v;
}

std::string TVersionInfo::GetProductVersion() const {
  std::string v = GetVerValue("ProductVersion");
  if (v.empty() && FValid) v = LongVersionToText(GetProductLongVersion());
  return v;
}

// Returns the MS word, major << 16 | minor, so version 1.2 gives 65538; the result is 0 when the
// block is invalid or has no fixed information.
int32_t TVersionInfo::GetVersionNum() const { return FValid ? GetFileLongVersion().MS : 0; }

TVersionLanguage TVersionInfo::GetVersionLanguage() const {
  const TVersionTranslation* t = GetTranslation();
  if (t == nullptr) return TVersionLanguage::vlUnknown;
  const auto& ids = LanguageIds();
  // The loop stops before the last entry, vlUnknown's 0, so only real identifiers are matched.
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    if (ids[i] == t->Language) return static_cast<TVersionLanguage>(i);
  }
  return TVersionLanguage::vlUnknown;
}

TVersionCharSet TVersionInfo::GetVersionCharSet() const {
  const TVersionTranslation* t = GetTranslation();
  if (t == nullptr) return TVersionCharSet::vcsUnknown;
  for (size_t i = 0; i + 1 < kCodePages.size(); ++i) {
    if (kCodePages[i] == t->CodePage) return static_cast<TVersionCharSet>(i);
  }
  return TVersionCharSet::vcsUnknown;
}

// Reads the time when called, not when the block was loaded, so the result follows later changes
// to the file.
std::time_t TVersionInfo::GetVerFileDate() const {
  struct stat st;
  if (::stat(FFileName.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

// An existing file without a usable block still yields an object, one whose GetValid is false.
IVersionInfoPtr CreateVersionInfo(const std::string& FileName) {
  const std::string name = FileName.empty() ? SelfPath() : FileName;
  if (name.empty() || !FileExists(name)) return nullptr;
  return std::make_shared<TVersionInfo>(name);
}

// Prints major, minor, release and build, which is not the word order that All uses.
std::string LongVersionToText(const TLongVersion& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned{v.Major()}, unsigned{v.Minor()}, unsigned{v.Release()},
                unsigned{v.Build()});
  return buf;
}

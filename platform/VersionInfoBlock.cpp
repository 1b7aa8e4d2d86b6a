/*
 * Serialises a VersionInfoSpec into the binary VS_VERSIONINFO layout as a byte string. Node builds
 * each node after its children, writing the whole subtree and then patching its length into the
 * header, so every child must be complete before its parent is made. The root carries the
 * fixed-info block and a StringFileInfo with one string table keyed by language and codepage. It
 * also carries a VarFileInfo whose Translation value lists that same pair.
 */
#include "platform/VersionInfoBlock.h"

#include <cstdio>

#include "platform/Utf.h"

namespace platform {
namespace {

void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}

void Put32(std::string& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

void Align4(std::string& b) {
  while (b.size() % 4 != 0) b += '\0';
}

// Keys and string values end in a two-byte UTF-16 terminator.
std::string WideZ(const std::string& utf8) { return Utf8ToUtf16Le(utf8) + std::string(2, '\0'); }

// One node: header, key, its value and its children, each part 32-bit aligned. The length field
// counts the node without the padding after its last part.
std::string Node(const std::string& key, uint16_t type, const std::string& value, uint16_t value_length,
                 const std::vector<std::string>& children) {
  // Six zero bytes reserve the header (length, value length, type), which is filled in once the
  // node's size is known.
  std::string b(6, '\0');
  b += WideZ(key);
  Align4(b);
  b += value;
  for (const auto& c : children) {
    Align4(b);
    b += c;
  }
  const auto len = static_cast<uint16_t>(b.size());
  b[0] = static_cast<char>(len & 0xFF);
  b[1] = static_cast<char>(len >> 8);
  b[2] = static_cast<char>(value_length & 0xFF);
  b[3] = static_cast<char>(value_length >> 8);
  b[4] = static_cast<char>(type & 0xFF);
  b[5] = static_cast<char>(type >> 8);
  return b;
}

}  // namespace

std::string BuildVersionInfoBlock(const VersionInfoSpec& s) {
  std::string fixed;
  Put32(fixed, 0xFEEF04BD);  // signature
  Put32(fixed, 0x00010000);  // structure version
  Put32(fixed, (uint32_t{s.file_version[0]} << 16) | s.file_version[1]);
  Put32(fixed, (uint32_t{s.file_version[2]} << 16) | s.file_version[3]);
  Put32(fixed, (uint32_t{s.product_version[0]} << 16) | s.product_version[1]);
  Put32(fixed, (uint32_t{s.product_version[2]} << 16) | s.product_version[3]);
  Put32(fixed, 0x3F);       // file flags mask
  Put32(fixed, 0);          // file flags
  Put32(fixed, 0x00040004); // VOS_NT_WINDOWS32
  Put32(fixed, s.file_type);
  Put32(fixed, 0);          // subtype
  Put32(fixed, 0);          // date, most significant
  Put32(fixed, 0);          // date, least significant

  std::vector<std::string> strings;
  for (const auto& [key, value] : s.strings) {
    const std::string wide = WideZ(value);
    // String values are text (type 1), and their value length counts UTF-16 units including the
    // terminator, so "ab" gives 3.
    strings.push_back(Node(key, 1, wide, static_cast<uint16_t>(wide.size() / 2), {}));
  }
  char table_key[9];
  // The table key is four hex digits of language then four of codepage; codepage 1200 appears as
  // 04B0. The eight digits plus the terminator fill the 9-byte buffer exactly.
  std::snprintf(table_key, sizeof table_key, "%04X%04X", s.language, s.codepage);
  const std::string table = Node(table_key, 1, "", 0, strings);
  const std::string string_info = Node("StringFileInfo", 1, "", 0, {table});

  std::string translation;
  Put16(translation, s.language);
  Put16(translation, s.codepage);
  // A binary value (type 0) of 4 bytes: language then codepage, each 16-bit little-endian.
  const std::string var = Node("Translation", 0, translation, 4, {});
  const std::string var_info = Node("VarFileInfo", 1, "", 0, {var});

  // The root's value length is the fixed block's byte size, 52 for its 13 words.
  return Node("VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), {string_info, var_info});
}

}  // namespace platform

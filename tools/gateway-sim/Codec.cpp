/*
 * Wraps OpenSSL for digests, Base64 encoding and random bytes, and adds a hand-written Base64
 * decoder, XML escaping, hexadecimal output, whole-file reading and ASCII lower-casing. The
 * functions share no state. Md5Hex and RandomHex pass raw bytes through HexOf to get their text.
 */
#include "tools/gateway-sim/Codec.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gatewaysim {

namespace {

// The index of the digit in the standard alphabet, 0 to 63, or -1 for any other byte, '='
// included.
int Base64Value(char c) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs one OpenSSL digest over the bytes and returns it raw. EVP_MAX_MD_SIZE leaves room for any
// digest, and a failure throws.
std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Writes two digits per byte, high nibble first, from the 16-character table given, so byte 0xA7
// gives "A7" or "a7".
std::string HexOf(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (!IsXmlSpace(c)) digits.push_back(c);
  }
  // White space is dropped before the length check, so "TW E=" counts as four digits.
  if (digits.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 4 * 3);
  for (size_t i = 0; i < digits.size(); i += 4) {
    const bool last = i + 4 == digits.size();
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = digits[i + j];
      int value = 0;
      if (c == '=') {
        // Padding is allowed only in the last group and only in its third or fourth place, so at
        // most two "=" can end the text.
        if (!last || j < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;  // a digit after the padding
        value = Base64Value(c);
        if (value < 0) return std::nullopt;
      }
      // Padding shifts in zero bits, so the group keeps its 24-bit layout. For example, "TWE="
      // gives 19, 22, 4 and 0, which is 0x4D6100, and one padding keeps two bytes, "Ma".
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes four digits for each started group of three bytes, plus a closing NUL,
  // hence the extra byte. For example, 5 bytes need 9 and it reports 8 written.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string Md5Hex(std::string_view bytes) { return HexOf(Digest(EVP_md5(), bytes), "0123456789ABCDEF"); }

std::string Sha1(std::string_view bytes) { return Digest(EVP_sha1(), bytes); }

std::string Sha256(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string RandomHex(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return HexOf(bytes, "0123456789abcdef");
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // A failure to open and a failed read both give nothing, while an empty file gives an empty
  // string.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; every other byte, UTF-8 ones included, stays as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace gatewaysim

/*
 * Builds a one-entry ZIP archive by hand. The text is raw-deflated with zlib and its CRC-32 is
 * computed. Then the local header, the compressed data, the central directory record and the end
 * record are appended in little-endian order, with fixed time, date and attributes. Md5Hex hashes
 * bytes with OpenSSL into upper-case hex, and ZipAndDigest chains the two.
 */
#include "EDeklaracje/UZipForm.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "lib/UBase64.h"

namespace {

constexpr std::string_view kEntryName = "XMLZ.XML";
constexpr uint16_t kDosTime = 0;           // 00:00:00
// A DOS date packs the year minus 1980 from bit 9 up, the month in bits 5–8 and the day in bits
// 0–4, so 0, 1, 1 gives 0x0021.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

// Low byte first, as in every ZIP field: 0x0403 is written as 03 04.
void Put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

std::string Deflate(std::string_view text) {
  z_stream zs{};
  // Raw deflate (negative window bits): a ZIP entry carries no zlib header.
  if (deflateInit2(&zs, 2, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound sizes the buffer for the worst case, so a single Z_FINISH call must end the
  // stream, and anything short of Z_STREAM_END is treated as an error.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // The stream is released before the result is checked, so the throw below leaves nothing
  // allocated.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string ZipData(std::string_view text) {
  // ZIP size fields hold 32 bits, and 0xFFFFFFFF there marks ZIP64, so texts of that size or more
  // are refused.
  if (text.size() >= 0xFFFFFFFFu) throw std::length_error("the declaration is too large for a ZIP entry");
  const std::string packed = Deflate(text);
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const auto size = static_cast<uint32_t>(text.size());
  const auto csize = static_cast<uint32_t>(packed.size());

  std::string zip;
  zip.reserve(packed.size() + 128);
  Put32(zip, 0x04034b50);  // local file header
  Put16(zip, 20);          // version needed: 2.0 (deflate)
  Put16(zip, 0);           // flags
  Put16(zip, 8);           // deflate
  Put16(zip, kDosTime);
  Put16(zip, kDosDate);
  Put32(zip, crc);
  Put32(zip, csize);
  Put32(zip, size);
  Put16(zip, static_cast<uint32_t>(kEntryName.size()));
  Put16(zip, 0);  // extra field length
  zip += kEntryName;
  zip += packed;

  // The local header is 30 bytes plus the 8-byte name, so the directory starts at 38 plus the
  // compressed size; the entry's offset below stays 0 because it opens the archive.
  const auto directory = static_cast<uint32_t>(zip.size());
  Put32(zip, 0x02014b50);  // central directory header
  Put16(zip, 20);          // made by: version 2.0
  Put16(zip, 20);
  Put16(zip, 0);
  Put16(zip, 8);
  Put16(zip, kDosTime);
  Put16(zip, kDosDate);
  Put32(zip, crc);
  Put32(zip, csize);
  Put32(zip, size);
  Put16(zip, static_cast<uint32_t>(kEntryName.size()));
  Put16(zip, 0);  // extra
  Put16(zip, 0);  // comment
  Put16(zip, 0);  // disk
  Put16(zip, 0);  // internal attributes
  Put32(zip, 0);  // external attributes
  Put32(zip, 0);  // offset of the local header
  zip += kEntryName;
  // 46 fixed bytes plus the 8-byte name, so always 54.
  const auto directory_size = static_cast<uint32_t>(zip.size()) - directory;

  Put32(zip, 0x06054b50);  // end of central directory
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, directory_size);
  Put32(zip, directory);
  Put16(zip, 0);
  return zip;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 failed");
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string ZipAndDigest(std::string_view text, bool base64, std::string& digest) {
  std::string zip = ZipData(text);
  // The digest covers the raw archive bytes, taken before any Base64 encoding.
  digest = Md5Hex(zip);
  return base64 ? Base64Encode(zip) : zip;
}

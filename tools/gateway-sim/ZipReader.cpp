/*
 * Extracts the single deflated entry of a ZIP archive held in memory and refuses anything outside
 * a narrow form: one disk, exactly one entry whose name matches in both headers, no encryption, no
 * ZIP64, a declared size within the caller's limit, and data that inflates to exactly that size
 * with a matching CRC-32. ReadSingleZipEntry goes from the end record to the central header to the
 * local header, checking each offset against the structure after it before reading there. Failures
 * return a result with error set; too_large is set only for a size over the limit.
 */
#include "tools/gateway-sim/ZipReader.h"

#include <zlib.h>

#include <cstdint>

namespace gatewaysim {

namespace {

// Record signatures read as little-endian words; the sizes are each record's fixed part, before
// its variable-length name, extra and comment fields.
constexpr uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

// Little-endian reads without bounds checks; callers must ensure the two (or four) bytes lie
// inside b.
uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

ZipEntryResult Refuse(std::string error) {
  ZipEntryResult r;
  r.error = std::move(error);
  return r;
}

// The end record, searched backwards over the longest possible archive comment.
size_t FindEndRecord(std::string_view archive) {
  if (archive.size() < kEndRecordSize) return std::string_view::npos;
  // The end record lies at most 22 + 65535 bytes before the end, since its comment length is a
  // 16-bit field; e.g. a 100000-byte archive is searched from offset 99978 down to 34443.
  const size_t lowest = archive.size() > kEndRecordSize + 0xFFFF ? archive.size() - kEndRecordSize - 0xFFFF : 0;
  for (size_t at = archive.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (Le32(archive, at) == kEndOfCentralDirectory) return at;
  }
  return std::string_view::npos;
}

// Inflates raw deflate data into exactly `size` bytes.
bool InflateRaw(std::string_view compressed, size_t size, std::string& out) {
  z_stream zs{};
  // Negative window bits select raw deflate data without a zlib header, the form ZIP stores.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  out.assign(size + 1, '\0');  // one byte more shows data beyond the announced size
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call with Z_FINISH on whole input and output, so anything but Z_STREAM_END means corrupt
  // or truncated data or output beyond size + 1 bytes.
  const int rc = inflate(&zs, Z_FINISH);
  const size_t produced = out.size() - zs.avail_out;
  inflateEnd(&zs);
  // e.g. with size 10, producing 11 bytes or 9 bytes both fail.
  if (rc != Z_STREAM_END || produced != size) return false;
  out.resize(size);
  return true;
}

}  // namespace

ZipEntryResult ReadSingleZipEntry(std::string_view archive, std::string_view name, size_t max_size) {
  // Offsets in the headers are 32-bit, so larger archives are refused up front.
  if (archive.size() > UINT32_MAX) return Refuse("archive too large");
  const size_t end = FindEndRecord(archive);
  if (end == std::string_view::npos) return Refuse("no end of central directory");
  // In the end record, offsets 4 and 6 hold the disk numbers, 8 and 10 the entry counts on this
  // disk and in total, and 16 the central directory's offset.
  if (Le16(archive, end + 4) != 0 || Le16(archive, end + 6) != 0) return Refuse("multi-disk archive");
  if (Le16(archive, end + 8) != 1 || Le16(archive, end + 10) != 1) return Refuse("not exactly one entry");
  const size_t directory = Le32(archive, end + 16);
  // The central header's fixed part must lie wholly before the end record.
  if (directory + kCentralHeaderSize > end || Le32(archive, directory) != kCentralHeader) {
    return Refuse("broken central directory");
  }
  // Central header fields: flags, method, CRC, compressed and uncompressed sizes, name length, and
  // at 42 the local header's offset.
  const uint32_t flags = Le16(archive, directory + 8);
  const uint32_t method = Le16(archive, directory + 10);
  const uint32_t crc = Le32(archive, directory + 16);
  const size_t compressed_size = Le32(archive, directory + 20);
  const size_t size = Le32(archive, directory + 24);
  const size_t name_length = Le16(archive, directory + 28);
  const size_t local = Le32(archive, directory + 42);
  if (directory + kCentralHeaderSize + name_length > end) return Refuse("broken central directory");
  if (archive.substr(directory + kCentralHeaderSize, name_length) != name) return Refuse("wrong entry name");
  if ((flags & 0x1) != 0) return Refuse("encrypted entry");
  if (method != 8) return Refuse("entry not deflated");
  // 0xFFFFFFFF in a 32-bit size field means the real value sits in a ZIP64 extra field, which is
  // not read.
  if (size == 0xFFFFFFFF || compressed_size == 0xFFFFFFFF) return Refuse("ZIP64 entry");
  // The declared size is checked before any inflating, so an oversized entry costs no
  // decompression.
  if (size > max_size) {
    ZipEntryResult r = Refuse("entry too large");
    r.too_large = true;
    return r;
  }
  // The local header must come before the central directory; its own name and extra lengths locate
  // the data, since they may differ from the central ones.
  if (local + kLocalHeaderSize > directory || Le32(archive, local) != kLocalHeader) {
    return Refuse("broken local header");
  }
  const size_t local_name_length = Le16(archive, local + 26);
  const size_t local_extra_length = Le16(archive, local + 28);
  const size_t data = local + kLocalHeaderSize + local_name_length + local_extra_length;
  if (archive.substr(local + kLocalHeaderSize, local_name_length) != name) return Refuse("local name differs");
  // Written as a subtraction so a large compressed_size cannot overflow the sum; e.g. data at 60
  // and directory at 100 admit at most 40 bytes.
  if (data > directory || compressed_size > directory - data) return Refuse("entry data out of bounds");
  ZipEntryResult r;
  if (!InflateRaw(archive.substr(data, compressed_size), size, r.data)) return Refuse("entry does not inflate");
  // The CRC runs over the inflated bytes, whose size came from a 32-bit field and so fits in uInt.
  if (crc32(0L, reinterpret_cast<const Bytef*>(r.data.data()), static_cast<uInt>(r.data.size())) != crc) {
    return Refuse("CRC mismatch");
  }
  r.ok = true;
  return r;
}

}  // namespace gatewaysim

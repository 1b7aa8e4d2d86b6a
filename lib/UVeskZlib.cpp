/*
 * Wraps zlib for work on whole buffers. InflateZlib runs one zlib stream through a 16 KiB buffer
 * into an std::ostream, checking each stage for failure. DeflateZlib compresses a buffer in one
 * call into a string sized by compressBound.
 */
#include "lib/UVeskZlib.h"

#include <zlib.h>

#include <stdexcept>

namespace vesklib {

bool InflateZlib(std::string_view packed, std::ostream& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  // inflate only reads through next_in, so casting away const is needed only for the pointer type.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    // Writes whatever the buffer got, including a partly filled buffer on Z_STREAM_END.
    out.write(buf, static_cast<std::streamsize>(sizeof buf - zs.avail_out));
    if (!out) rc = Z_ERRNO;
    // All input is consumed and output room is left, yet the end has not come: another inflate
    // call could make no progress, so the loop stops with failure.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;  // truncated stream
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

std::string DeflateZlib(std::string_view data, int level) {
  // compressBound gives the worst case, so compress2 cannot run out of room; size then holds the
  // real length for the resize.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace vesklib

#include "lib/UVeskResourceMan.h"

#include <libxml/parser.h>
#include <zlib.h>

#include <stdexcept>

#include "platform/Resources.h"

namespace vesklib {
namespace {

constexpr std::string_view kPackedPrefix{"ziP\x01", 4};

bool Inflate(std::string_view packed, std::ostream& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.write(buf, static_cast<std::streamsize>(sizeof buf - zs.avail_out));
    if (!out) rc = Z_ERRNO;
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;  // truncated stream
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

bool ResourceToStream(const std::string& name, std::ostream* stream, ModuleHandle module) {
  if (stream == nullptr) throw std::invalid_argument("ResourceToStream: the target stream is nil");
  if (module != 0) return false;
  std::string resource_name = name;
  const size_t dot = resource_name.find('.');
  if (dot != std::string::npos) resource_name[dot] = '_';
  const auto data = platform::FindResource(resource_name);
  if (!data || data->empty()) return false;
  if (data->size() >= 4 && data->substr(0, 4) == kPackedPrefix) return Inflate(data->substr(4), *stream);
  stream->write(data->data(), static_cast<std::streamsize>(data->size()));
  return static_cast<bool>(*stream);
}

int StreamReadCallback(void* context, char* buffer, int len) {
  try {
    auto* in = static_cast<std::istream*>(context);
    if (len <= 0) return 0;
    in->read(buffer, len);
    if (in->bad()) return -1;
    return static_cast<int>(in->gcount());
  } catch (...) {
    return -1;
  }
}

xmlDocPtr XmlReadStream(std::istream& stream, const char* url, const char* encoding, int options) {
  return xmlReadIO(StreamReadCallback, nullptr, &stream, url, encoding, options);
}

}  // namespace vesklib

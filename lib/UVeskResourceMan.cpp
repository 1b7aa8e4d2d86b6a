/*
 * Looks up data resources of the current binary in the platform resource table and writes them to
 * an output stream. Plain resources are copied as they are, while those that begin with the
 * four-byte packed prefix are inflated through InflateZlib. It also adapts an std::istream to
 * libxml2's read callback, so XmlReadStream can parse from any stream.
 */
#include "lib/UVeskResourceMan.h"

#include <libxml/parser.h>

#include <stdexcept>

#include "lib/UVeskZlib.h"
#include "platform/Resources.h"

namespace vesklib {
namespace {

// Compared with the first four bytes of a resource; a resource shorter than this is copied
// unchanged.
constexpr std::string_view kPackedPrefix{"ziP\x01", 4};

}  // namespace

bool ResourceToStream(const std::string& name, std::ostream* stream, ModuleHandle module) {
  if (stream == nullptr) throw std::invalid_argument("ResourceToStream: the target stream is nil");
  // Any nonzero module handle gives false before any lookup.
  if (module != 0) return false;
  std::string resource_name = name;
  const size_t dot = resource_name.find('.');
  // Only the first dot is replaced: "A.B.C" is looked up as "A_B.C".
  if (dot != std::string::npos) resource_name[dot] = '_';
  const auto data = platform::FindResource(resource_name);
  if (!data || data->empty()) return false;
  if (data->size() >= 4 && data->substr(0, 4) == kPackedPrefix) return InflateZlib(data->substr(4), *stream);
  stream->write(data->data(), static_cast<std::streamsize>(data->size()));
  return static_cast<bool>(*stream);
}

int StreamReadCallback(void* context, char* buffer, int len) {
  try {
    auto* in = static_cast<std::istream*>(context);
    // A non-positive request returns 0 bytes without touching the stream.
    if (len <= 0) return 0;
    in->read(buffer, len);
    // End of data sets eof and failbit but not badbit, so a short final read still returns its
    // gcount; only badbit maps to -1.
    if (in->bad()) return -1;
    return static_cast<int>(in->gcount());
  } catch (...) {
    return -1;
  }
}

xmlDocPtr XmlReadStream(std::istream& stream, const char* url, const char* encoding, int options) {
  // No close callback is passed, so the stream stays with the caller and is not closed by libxml2.
  return xmlReadIO(StreamReadCallback, nullptr, &stream, url, encoding, options);
}

}  // namespace vesklib

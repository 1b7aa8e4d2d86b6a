#pragma once

#include <libxml/tree.h>

#include <istream>
#include <ostream>
#include <string>

// Reading data resources of this binary, plain or packed ("ziP" + byte 1 + zlib stream), and
// parsing an XML document from a stream.
namespace vesklib {

// A module handle; 0 stands for the binary this code is linked into, the only one served.
using ModuleHandle = uintptr_t;

// Writes the content of the RCDATA resource named name (its first "." read as "_") to stream at
// its current position, inflating a packed resource. False when the resource is missing or empty
// or copying fails; the stream may then hold part of the content. A null stream raises
// std::invalid_argument.
bool ResourceToStream(const std::string& name, std::ostream* stream, ModuleHandle module = 0);

// Reads up to len bytes from the stream (an std::istream*) for libxml2; -1 on a read error.
int StreamReadCallback(void* context, char* buffer, int len);

// Parses a document from the stream with the given URL and encoding (both may be null) and parse
// options; null on any failure. The caller frees the document with xmlFreeDoc.
xmlDocPtr XmlReadStream(std::istream& stream, const char* url, const char* encoding, int options);

}  // namespace vesklib

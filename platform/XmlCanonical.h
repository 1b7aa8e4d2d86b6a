#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The canonical form of a document's element while the document is read: inclusive XML
// Canonicalization 1.0 without comments, written as the text is parsed, so that no tree of the
// document is built and it is never held twice in memory. It gives the bytes that libxml2's
// canonicalization of the same element gives once the element has been moved into another
// document, below an element that binds one namespace prefix.
namespace platform {

// Feeds a libxml2 parser (xmlReadIO, xmlCreateIOParserCtxt) from bytes in memory a chunk at a time,
// so that the parser never copies them whole.
struct XmlMemoryReader {
  const std::string* bytes;
  size_t position;
};
int ReadXmlChunk(void* reader, char* buffer, int len);

// Receives the canonical bytes a piece at a time.
class CanonicalSink {
 public:
  virtual ~CanonicalSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

enum class CanonicalResult {
  kDone,         // the sink got the canonical form
  kUnsupported,  // the document needs a tree (it has a document type declaration, an entity
                 // reference, a prefix that nothing declares, or a namespace name with a character
                 // that needs escaping);
                 // what the sink got is to be discarded
  kMalformed,    // not well-formed XML; error holds the parser's first message
};

// Writes the canonical form of the document element of `xml` (its bytes; UTF-8 unless it declares
// otherwise) and of everything in it, as it reads inside an element in whose scope exactly
// xmlns:<scope_prefix>="<scope_uri>" is declared (and whose own declaration is rendered there).
// What stands outside the document element (comments, processing instructions) is left out.
CanonicalResult CanonicalizeDocumentElement(const std::string& xml, std::string_view scope_prefix,
                                            std::string_view scope_uri, CanonicalSink& sink, std::string& error);

}  // namespace platform

#pragma once

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>

#include <memory>
#include <string>

// Owners of the libxml2 and libxslt handles the renderer holds.
namespace rendering {

template <auto Free>
struct XmlDeleter {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

using XmlDoc = std::unique_ptr<xmlDoc, XmlDeleter<xmlFreeDoc>>;
using XPathContext = std::unique_ptr<xmlXPathContext, XmlDeleter<xmlXPathFreeContext>>;
using XPathObject = std::unique_ptr<xmlXPathObject, XmlDeleter<xmlXPathFreeObject>>;
using SchemaParserContext = std::unique_ptr<xmlSchemaParserCtxt, XmlDeleter<xmlSchemaFreeParserCtxt>>;
using Schema = std::unique_ptr<xmlSchema, XmlDeleter<xmlSchemaFree>>;
using SchemaValidContext = std::unique_ptr<xmlSchemaValidCtxt, XmlDeleter<xmlSchemaFreeValidCtxt>>;
using Stylesheet = std::unique_ptr<xsltStylesheet, XmlDeleter<xsltFreeStylesheet>>;
using TransformContext = std::unique_ptr<xsltTransformContext, XmlDeleter<xsltFreeTransformContext>>;
using SecurityPrefs = std::unique_ptr<xsltSecurityPrefs, XmlDeleter<xsltFreeSecurityPrefs>>;

// A buffer the libraries hand over, released with xmlFree.
struct XmlFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) xmlFree(p);
  }
};
using XmlBuffer = std::unique_ptr<xmlChar, XmlFreeDeleter>;

// The library's string as bytes (empty for null); the buffer is released.
inline std::string TakeXmlString(xmlChar* s) {
  XmlBuffer owner(s);
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// The document serialised by xmlDocDumpFormatMemory (format 1 indents); empty on failure.
inline std::string DumpDocument(xmlDocPtr doc, int format) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(doc, &mem, &size, format);
  XmlBuffer owner(mem);
  return mem == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
}

inline const xmlChar* XmlText(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

inline std::string FromXml(const xmlChar* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

}  // namespace rendering

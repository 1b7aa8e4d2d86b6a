/*
 * Helpers over libxml2 trees shared by the readers: parsing client bytes into an owned document,
 * finding elements by local name and namespace URI, reading text and attributes as std::string,
 * and copying an element out as a standalone document. The string helpers free libxml's buffers
 * themselves and give an empty string where libxml gives null.
 */
#include "tools/gateway-sim/XmlUtil.h"

#include <libxml/parser.h>

#include <cstring>

namespace gatewaysim {

XmlDocPtr ParseXml(std::string_view bytes) {
  // xmlReadMemory takes an int length, so larger inputs are refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  XmlDocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A DTD in either subset drops the document; the unique_ptr frees it when null is returned.
  if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) return nullptr;
  if (doc && xmlDocGetRootElement(doc.get()) == nullptr) return nullptr;
  return doc;
}

std::vector<xmlNode*> ElementChildren(const xmlNode* node) {
  std::vector<xmlNode*> out;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out.push_back(child);
  }
  return out;
}

std::string NamespaceOf(const xmlNode* node) {
  // A node without namespace gives an empty string, so IsElement with ns "" matches unqualified
  // elements.
  return node->ns != nullptr && node->ns->href != nullptr ? reinterpret_cast<const char*>(node->ns->href) : "";
}

bool IsElement(const xmlNode* node, std::string_view local_name, std::string_view ns) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         local_name == reinterpret_cast<const char*>(node->name) && NamespaceOf(node) == ns;
}

xmlNode* FindChild(const xmlNode* node, std::string_view local_name, const char* ns) {
  for (xmlNode* child : ElementChildren(node)) {
    // Only local names are compared, so prefixes never matter; the namespace is compared by URI.
    if (local_name != reinterpret_cast<const char*>(child->name)) continue;
    if (ns == nullptr || NamespaceOf(child) == ns) return child;
  }
  return nullptr;
}

std::string TextOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return out;
}

bool HasElementChildren(const xmlNode* node) { return !ElementChildren(node).empty(); }

std::string AttributeOf(const xmlNode* node, const char* name) {
  // xmlGetNoNsProp skips attributes in a namespace, so a prefixed attribute is not found by its
  // local name.
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

std::string SerializeElement(const xmlNode* node) {
  // The copy goes into a new document so that xmlReconciliateNs can declare on it the namespaces
  // the subtree inherited from its ancestors.
  XmlDocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(node), doc.get(), 1);
  if (copy == nullptr) return {};
  xmlDocSetRootElement(doc.get(), copy);
  xmlReconciliateNs(doc.get(), copy);
  xmlChar* text = nullptr;
  int size = 0;
  // The output begins with an XML declaration naming UTF-8.
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  std::string out = text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : "";
  xmlFree(text);
  return out;
}

bool IsHttpUriWithPath(std::string_view uri, std::string_view path) {
  constexpr std::string_view kScheme = "http://";
  if (uri.size() <= kScheme.size() + path.size() || uri.substr(0, kScheme.size()) != kScheme) return false;
  if (uri.substr(uri.size() - path.size()) != path) return false;
  const std::string_view host = uri.substr(kScheme.size(), uri.size() - kScheme.size() - path.size());
  return !host.empty() && host.find_first_of("/?#") == std::string_view::npos;
}

}  // namespace gatewaysim

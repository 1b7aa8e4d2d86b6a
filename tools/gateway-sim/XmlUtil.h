#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The few libxml2 helpers the simulator's readers share.
namespace gatewaysim {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Parses bytes received from a client: no network, no entity substitution, no messages on the
// console. A document with a DTD is refused, since none of the messages may carry one. Null when the
// bytes are not a well-formed document.
XmlDocPtr ParseXml(std::string_view bytes);

// The element children of a node, in document order.
std::vector<xmlNode*> ElementChildren(const xmlNode* node);

// The first element child with this local name in this namespace (null: any namespace), or null.
xmlNode* FindChild(const xmlNode* node, std::string_view local_name, const char* ns = nullptr);

// Whether the element has this local name and namespace.
bool IsElement(const xmlNode* node, std::string_view local_name, std::string_view ns);

// The element's namespace URI, empty when it has none.
std::string NamespaceOf(const xmlNode* node);

// The text content of the node (its text and CDATA descendants).
std::string TextOf(const xmlNode* node);

// Whether the element holds element children.
bool HasElementChildren(const xmlNode* node);

// The value of an attribute without namespace, empty when it is missing.
std::string AttributeOf(const xmlNode* node, const char* name);

// The element serialised with its subtree, as a document of its own.
std::string SerializeElement(const xmlNode* node);

// Whether the URI is "http://" + a host + the path.
bool IsHttpUriWithPath(std::string_view uri, std::string_view path);

}  // namespace gatewaysim

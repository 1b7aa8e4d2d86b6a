#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <set>
#include <string>

// Recognising a declaration's form: the namespaces of its root element, the form code, the
// system code and the schema version.

// The root's namespaces as "prefix=URI" entries, sorted, each at most once.
using TNsList = std::set<std::string>;

// Registers the pairs of a blank-separated "prefix=URI" list. Returns -1 for a malformed list
// (a pair without "="); 0 otherwise, also when registering a pair failed (which adds the
// "Błąd rejestracji przestrzeni nazw:" line and registers nothing further).
int RegisterXPathNamespaces(xmlXPathContextPtr Context, const std::string& List);

// Evaluates the expression with the root element as context node and the namespace list
// registered; null when there is no context, the list is malformed, or the result is empty or
// not a node set. The caller frees the result with xmlXPathFreeObject.
xmlXPathObjectPtr EvalXPath(xmlDocPtr Doc, const std::string& Expr, const std::string& Ns);

// Fills NsList and finds the namespace URI of the root (Href), the schema version, the system code
// and the form code. False when the form cannot be recognised; the step that failed may add its
// line to the error list.
bool InspectDeclaration(xmlDocPtr Doc, TNsList* NsList, std::string& Href, std::string& Wersja, std::string& Kod,
                        std::string& KodFormularza);

// The library's UTF-8 string with every line break as CR LF; the string is released. Null gives
// empty text.
std::string Utf8CStrToText(xmlChar* S);

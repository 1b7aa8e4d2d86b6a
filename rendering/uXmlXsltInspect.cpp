/*
 * Reads a parsed declaration's root element to find its namespaces, form code, system code and
 * schema version. InspectDeclaration gathers the root's namespace declarations into the sorted set
 * and joins them into a blank-separated "prefix=URI" list. EvalXPath registers that list through
 * RegisterXPathNamespaces before each query. Where the inspection stops on the document's content
 * it adds a line unless the shared cancel flag is set.
 */
#include "rendering/uXmlXsltInspect.h"

#include <libxml/xpathInternals.h>

#include "lib/UVeskLIBUtils.h"
#include "platform/TextCase.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltText.h"

namespace {

using rendering::FromXml;

bool Cancelled() { return CancelAll().load(); }

void AddUnlessCancelled(const std::string& line) {
  if (!Cancelled()) ErrorList().Add(line);
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string JoinWithBlanks(const TNsList& list) {
  std::string out;
  for (const auto& entry : list) {
    if (!out.empty()) out += ' ';
    out += entry;
  }
  return out;
}

// The text content of the only node of the result; empty when it holds another number of nodes.
std::string OnlyNodeText(xmlXPathObjectPtr result, xmlNodePtr* node = nullptr) {
  // Zero or several nodes give empty text and leave *node untouched.
  if (result == nullptr || result->nodesetval == nullptr || result->nodesetval->nodeNr != 1) return {};
  xmlNodePtr n = result->nodesetval->nodeTab[0];
  if (node != nullptr) *node = n;
  return Utf8CStrToText(xmlNodeGetContent(n));
}

}  // namespace

std::string Utf8CStrToText(xmlChar* S) { return NormalizeLineBreaks(rendering::TakeXmlString(S)); }

int RegisterXPathNamespaces(xmlXPathContextPtr Context, const std::string& List) {
  size_t i = 0;
  for (;;) {
    while (i < List.size() && IsBlank(List[i])) ++i;
    if (i >= List.size()) return 0;
    const size_t eq = List.find('=', i);
    // A pair without '=' makes the list malformed: "a=urn:x  b=urn:y" registers both and returns
    // 0, while "a=urn:x b" registers a and then returns -1.
    if (eq == std::string::npos) return -1;
    // The URI runs from the '=' to the next blank, so it may itself contain '='.
    const std::string prefix = List.substr(i, eq - i);
    size_t end = eq + 1;
    while (end < List.size() && !IsBlank(List[end])) ++end;
    const std::string uri = List.substr(eq + 1, end - eq - 1);
    if (xmlXPathRegisterNs(Context, rendering::XmlText(prefix), rendering::XmlText(uri)) != 0) {
      ErrorList().Add("Błąd rejestracji przestrzeni nazw:<br>prefix=\"" + vesklib::HtmlEscape(prefix) + " href=\"" +
                      vesklib::HtmlEscape(uri) + "\"<br>");
      return 0;
    }
    i = end;
  }
}

xmlXPathObjectPtr EvalXPath(xmlDocPtr Doc, const std::string& Expr, const std::string& Ns) {
  rendering::XPathContext context(xmlXPathNewContext(Doc));
  if (!context) return nullptr;
  // With the root as context node, the ".//" queries of InspectDeclaration search the root and
  // everything below it.
  xmlXPathSetContextNode(xmlDocGetRootElement(Doc), context.get());
  if (!Ns.empty() && RegisterXPathNamespaces(context.get(), Ns) < 0) return nullptr;
  rendering::XPathObject result(xmlXPathEval(rendering::XmlText(Expr), context.get()));
  context.reset();
  if (!result || xmlXPathNodeSetIsEmpty(result->nodesetval)) return nullptr;
  return result.release();
}

bool InspectDeclaration(xmlDocPtr Doc, TNsList* NsList, std::string& Href, std::string& Wersja, std::string& Kod,
                        std::string& KodFormularza) {
  Href.clear();
  Wersja.clear();
  Kod.clear();
  KodFormularza.clear();
  if (Doc == nullptr || NsList == nullptr) return false;

  xmlNodePtr root = xmlDocGetRootElement(Doc);
  if (root == nullptr) {
    AddUnlessCancelled("Nieprawidłowa struktura pliku xml, niednaleziono głównego elementu.<br>");
    return false;
  }
  const std::string local_name = FromXml(root->name);
  // For an unprefixed root such as <Deklaracja xmlns="urn:a">, the default namespace enters the
  // list as "Deklaracja=urn:a", so the queries below can use "Deklaracja:" as their prefix.
  const std::string p0 = (root->ns != nullptr && root->ns->prefix != nullptr) ? FromXml(root->ns->prefix) : local_name;

  // The root's own namespace and the declarations written after it where it is declared.
  for (xmlNsPtr ns = root->ns; ns != nullptr && !Cancelled(); ns = ns->next) {
    const std::string p = ns->prefix != nullptr ? FromXml(ns->prefix) : p0;
    const std::string u = FromXml(ns->href);
    if (p.empty() && u.empty()) continue;
    const std::string entry = p + "=" + u;
    if (NsList->count(entry) != 0) continue;
    if (p == p0) Href = u;
    NsList->insert(entry);
  }
  // Every prefixed declaration on the root, in document order.
  if (xmlNsPtr* all = xmlGetNsList(Doc, root)) {
    for (xmlNsPtr* ns = all; *ns != nullptr && !Cancelled(); ++ns) {
      const std::string p = FromXml((*ns)->prefix);
      const std::string u = FromXml((*ns)->href);
      if (!p.empty() && !u.empty()) NsList->insert(p + "=" + u);
    }
    xmlFree(all);
  }

  // A root named POTWIERDZENIE, in any ASCII case, passes without a namespace URI.
  if (Href.empty() && !platform::EqualsIgnoringAsciiCase(local_name, "POTWIERDZENIE")) {
    AddUnlessCancelled("W pliku xml nie odnaleziono lokalizacji URL schematów xls, xsd.<br>");
    return false;
  }
  const std::string ns_text = JoinWithBlanks(*NsList);

  rendering::XPathObject form(EvalXPath(Doc, ".//" + p0 + ":KodFormularza", ns_text));
  if (!form) {
    AddUnlessCancelled("W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>");
    return false;
  }
  xmlNodePtr k = nullptr;
  // With several matching nodes KodFormularza stays empty and k stays null, so no attributes are
  // read.
  KodFormularza = OnlyNodeText(form.get(), &k);
  if (k != nullptr) {
    for (xmlAttrPtr a = k->properties; a != nullptr && !Cancelled(); a = a->next) {
      const std::string name = FromXml(a->name);
      if (name == "kodSystemowy") {
        Kod = Utf8CStrToText(xmlGetProp(k, a->name));
      } else if (name == "wersjaSchemy") {
        Wersja = Utf8CStrToText(xmlGetProp(k, a->name));
      }
    }
  }
  form.reset();
  // A system code from the attribute ends with true; without one, an empty form code ends with
  // false.
  if (!Kod.empty() || KodFormularza.empty()) return !Kod.empty();

  rendering::XPathObject variant(EvalXPath(Doc, ".//" + p0 + ":WariantFormularza", ns_text));
  const std::string v = OnlyNodeText(variant.get());
  // Form code "ABC" and variant "2" give "ABC (2)"; without exactly one variant node Kod stays
  // empty and the result is false.
  if (!v.empty()) Kod = KodFormularza + " (" + v + ")";
  return !Kod.empty();
}

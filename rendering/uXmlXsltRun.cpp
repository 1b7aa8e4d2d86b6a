#include "rendering/uXmlXsltRun.h"

#include <libxml/parser.h>
#include <libxml/xinclude.h>
#include <libxslt/xsltutils.h>

#include <climits>

#include "lib/UVeskLIBUtils.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltText.h"

namespace {

// XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_NOCDATA, for the stylesheet
constexpr int kXIncludeFlags = 16398;
// The declaration's XInclude: XML_PARSE_DTDATTR | XML_PARSE_NOCDATA, no entity substitution and no
// external DTD.
constexpr int kDeclarationXIncludeFlags = XML_PARSE_DTDATTR | XML_PARSE_NOCDATA;

xmlDocPtr ReadMemory(std::string_view text, int options) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
}

rendering::XmlDoc ReadStylesheetDocument(const TXsltInput& in) {
  if (!in.XslData.empty()) return rendering::XmlDoc(ReadMemory(in.XslData, 0));
  if (!in.XslFileName.empty()) return rendering::XmlDoc(xmlReadFile(in.XslFileName.c_str(), nullptr, 0));
  if (in.IdentityWhenNoStylesheet) return rendering::XmlDoc(ReadMemory(IdentityStylesheetText("yes"), XML_PARSE_RECOVER));
  return nullptr;
}

// Preferences under which a stylesheet writes no file, creates no folder and sends nothing.
rendering::SecurityPrefs ForbidWriting() {
  rendering::SecurityPrefs prefs(xsltNewSecurityPrefs());
  if (!prefs) return prefs;
  for (xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_WRITE_NETWORK}) {
    if (xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid) != 0) return nullptr;
  }
  return prefs;
}

// The result document; the context, and with it every document the transform read, is gone when
// this returns.
rendering::XmlDoc Apply(xsltStylesheetPtr style, xmlDocPtr source) {
  const rendering::SecurityPrefs prefs = ForbidWriting();
  if (!prefs) return nullptr;
  rendering::TransformContext context(xsltNewTransformContext(style, source));
  if (!context) return nullptr;
  xsltSetCtxtParseOptions(context.get(), XML_PARSE_PEDANTIC);
  if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) return nullptr;
  return rendering::XmlDoc(xsltApplyStylesheetUser(style, source, nullptr, nullptr, nullptr, context.get()));
}

std::string Serialise(xmlDocPtr result, xsltStylesheetPtr style) {
  xmlChar* text = nullptr;
  int size = 0;
  if (xsltSaveResultToString(&text, &size, result, style) != 0) size = 0;
  rendering::XmlBuffer owner(text);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

}  // namespace

std::string RunXsltTransform(const TXsltInput& Input, const std::function<bool()>& cancelled,
                             TXsltLeftovers* Leftovers) {
  std::string html;
  {
    rendering::XmlDoc source;
    {
      // The declaration itself loads nothing: no external DTD, no external entity.
      TEntityRuleScope nothing(TEntityRule::Nothing);
      source.reset(ReadMemory(Input.XML, XML_PARSE_RECOVER | XML_PARSE_NONET));
    }
    // Its XInclude, the stylesheet with its imports and the documents the transform reads get only
    // the form's files.
    TEntityRuleScope form(TEntityRule::FormFiles);
    if (source) {
      xmlXIncludeProcessFlags(source.get(), kDeclarationXIncludeFlags);
      rendering::XmlDoc style_doc = ReadStylesheetDocument(Input);
      if (style_doc && !cancelled()) {
        xmlXIncludeProcessFlags(style_doc.get(), kXIncludeFlags);
        // A compiled stylesheet owns its document; after a failed compile it is still ours.
        rendering::Stylesheet style(xsltParseStylesheetDoc(style_doc.get()));
        if (style) {
          style_doc.release();
          if (!cancelled()) {
            rendering::XmlDoc result = Apply(style.get(), source.get());
            // The result is a tree of its own: while it is serialised, it is the only large tree
            // alive.
            source.reset();
            if (result) html = Serialise(result.get(), style.get());
            if (Leftovers != nullptr) {
              Leftovers->result = std::move(result);
              Leftovers->style = std::move(style);
            }
          }
        }
      }
    }
  }
  RaisePendingSinkFailure();
  return html;
}

std::string TransformResultPath(const std::string& XslFileName) {
  std::string name = UrlFileName(XslFileName);
  for (size_t at = name.find("_xsl"); at != std::string::npos; at = name.find("_xsl", at + 4)) name.replace(at, 4, ".xsl");
  return CacheFolder() + ChangeFileExt(name, ".htm");
}

std::string TransformFailureLine(const std::string& XslFileName) {
  return "<p><font color=\"red\">Błąd transformacji XSLT pliku:</font><br> " + vesklib::HtmlEscape(XslFileName) + "</p>";
}

bool TransformToHtml(const TXsltInput& Input, const std::string& StylesheetName, bool SaveResult,
                     const std::function<bool()>& cancelled, std::string& Html, TXsltLeftovers* Leftovers) {
  Html.clear();
  const std::string result_path = SaveResult ? TransformResultPath(StylesheetName) : std::string();
  const auto finish = [&] {
    const bool ok = !Html.empty() && (!SaveResult || CacheFileExists(result_path));
    if (!ok && !cancelled()) ErrorList().Insert(TransformFailureLine(StylesheetName));
    return ok;
  };
  try {
    if (SaveResult) DeleteCacheFile(result_path);
    if (!cancelled()) {
      Html = RunXsltTransform(Input, cancelled, Leftovers);
      if (SaveResult && !Html.empty()) WriteFileReplacing(result_path, Html);
    }
  } catch (...) {
    finish();
    throw;
  }
  return finish();
}

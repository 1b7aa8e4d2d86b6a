#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "rendering/XmlHandles.h"

// The library steps of one XSLT transform, shared by the synchronous transform of the component
// and the transform thread.

// The texts are views: they must outlive the transform and must not be the string its result is
// written to.
struct TXsltInput {
  std::string_view XML;      // the declaration, UTF-8
  std::string XslFileName;   // the stylesheet file (path in UTF-8), or empty
  std::string_view XslData;  // the stylesheet text, or empty; wins over the file
  // Neither file nor text: use the identity stylesheet (indenting) instead of failing.
  bool IdentityWhenNoStylesheet = false;
};

// What a transform leaves behind once its result is serialised: the result tree, as large as the
// page, and the compiled stylesheet. Freeing the tree takes a while; a caller that holds them frees
// them when it has handed the HTML over. The result goes before the stylesheet.
struct TXsltLeftovers {
  rendering::Stylesheet style;
  rendering::XmlDoc result;
};

// Parses the declaration (recovering) and the stylesheet, resolves XInclude in both, compiles the
// stylesheet and applies it through a transform context whose documents are parsed with
// XML_PARSE_PEDANTIC and whose security preferences forbid writing files, creating folders and
// writing to the network. Returns the result serialised by the stylesheet's output settings;
// empty when a step failed or cancelled() held at one of its checks. The declaration, the transform
// context and the documents the transform read are freed before the result is serialised. A
// formatting failure of the error sinks during the run is raised afterwards as std::runtime_error.
// With Leftovers, the result tree and the stylesheet of a transform that ran go there instead of
// being freed.
std::string RunXsltTransform(const TXsltInput& Input, const std::function<bool()>& cancelled,
                             TXsltLeftovers* Leftovers = nullptr);

// Where a transform with the stylesheet also writes its result: the cache folder + the stylesheet's
// file name with every "_xsl" turned into ".xsl" and the extension ".htm".
std::string TransformResultPath(const std::string& XslFileName);

// The first line of the error list after a transform that gave no HTML.
std::string TransformFailureLine(const std::string& XslFileName);

// The whole transform of the component and of the thread: with SaveResult the result also goes to
// TransformResultPath(Input's stylesheet name), an old file there being deleted first. A run that
// gives no HTML (or, with SaveResult, no file) puts TransformFailureLine first in the error list
// unless cancelled() holds; an exception passes on after that. True when Html holds the result.
bool TransformToHtml(const TXsltInput& Input, const std::string& StylesheetName, bool SaveResult,
                     const std::function<bool()>& cancelled, std::string& Html, TXsltLeftovers* Leftovers = nullptr);

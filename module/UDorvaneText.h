#pragma once

#include <string>
#include <string_view>

#include "EDeklaracje/UElementText.h"
#include "lib/UBase64.h"

// Text helpers of the module: the collective-declaration test, the literal HTML form of a text and
// Base64 (lib/UBase64.h); element text and removal come from EDeklaracje/UElementText.h.

// True when the declaration holds the office code 0000 and a position element of type "G".
bool IsCollectiveDocument(std::string_view xml);


// An HTML fragment that shows the text literally and holds no markup of it: "<" and ">" escaped,
// line breaks as "<br>", runs of blanks as "&nbsp;", numeric character references resolved to
// their characters (escaped as any other), named references kept, and an "&" that starts no
// well-formed reference escaped.
std::string XmlTextToHtml(std::string_view text);

// The text re-indented as XML; empty when it is not well-formed.
std::string ReindentXmlText(std::string_view text);

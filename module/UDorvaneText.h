#pragma once

#include <string>
#include <string_view>

// Text helpers of the module: the collective-declaration test, element text and removal, the
// literal HTML form of a text and Base64. Tag names compare with ASCII letters upper-cased.

// True when the declaration holds the office code 0000 and a position element of type "G".
bool IsCollectiveDocument(std::string_view xml);

// The inner text of the first element with this tag; empty when its start or end tag is missing.
std::string ElementText(std::string_view tag, std::string_view text);

// The text without the first element with this tag; unchanged when the element is not there.
std::string RemoveElement(std::string_view tag, std::string_view text);

// An HTML fragment that shows the text literally: "<" and ">" escaped, line breaks as "<br>",
// runs of blanks as "&nbsp;", character references resolved, other entity references kept.
std::string XmlTextToHtml(std::string_view text);

// Base64 with the given 65-character alphabet (64 digits and the pad character).
std::string Base64EncodeWith(std::string_view data, std::string_view alphabet);
// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view data);

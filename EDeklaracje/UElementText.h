#pragma once

#include <string>
#include <string_view>

// Finding and cutting elements in declaration text without parsing it: names compare with the
// ASCII letters of both texts folded to one case, every other byte exactly, and results are cut
// from the given bytes.

// The first place at or after from where name stands followed by XML white space (blank, tab, CR,
// LF), ">" or "/>", so that a name is never found as the beginning of a longer one; npos when
// there is none. Every search for a start tag goes through here: with "<" + tag in front it finds
// the start tag itself, and without the "<" a tag name behind any prefix.
size_t FindTagName(std::string_view text, std::string_view name, size_t from = 0);

// The "<" of the first start tag "<tag" at or after from (FindTagName); npos when there is none.
size_t FindStartTag(std::string_view text, std::string_view tag, size_t from = 0);

// The inner text of the first element with this tag: from after its first start tag up to the
// first end tag "</tag>"; empty when either is missing, when that end tag stands before the start
// tag, or when the start tag ends in "/>".
std::string ElementText(std::string_view tag, std::string_view text);

// The text without the first element with this tag, start tag to end tag (or the one tag that
// ends in "/>"); unchanged when the element is not there.
std::string RemoveElement(std::string_view tag, std::string_view text);

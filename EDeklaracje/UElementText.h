#pragma once

#include <string>
#include <string_view>

// Finding and cutting elements in declaration text without parsing it: tag names compare with the
// ASCII letters of both texts upper-cased, and the result is cut from the given bytes.

// The inner text of the first element with this tag: from after its first start tag ("<tag>", or
// else "<tag " with attributes) up to the first end tag; empty when either is missing.
std::string ElementText(std::string_view tag, std::string_view text);

// The text without the first element with this tag, start tag to end tag; unchanged when the
// start or the end tag is not there.
std::string RemoveElement(std::string_view tag, std::string_view text);

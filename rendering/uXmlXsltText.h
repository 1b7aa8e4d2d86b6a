#pragma once

#include <string>
#include <string_view>

// Text helpers of the renderer: URLs, the cache file names of a form, resource names, text files
// with a byte-order mark, and re-indenting XML.

// An "http://" URL with every "//" behind the scheme turned into "/" in one left-to-right pass
// ("///" becomes "//"); any other text comes back unchanged.
std::string CollapseUrlSlashes(const std::string& URL);

// The text behind the last "/", or the whole text without one.
std::string UrlFileName(const std::string& URL);

// The text without blanks and control characters at both ends.
std::string TrimBlanks(const std::string& Text);

// Trims blanks and control characters at both ends, turns "/" and "\" into "-" and removes every
// blank.
std::string NormalizeFileNameBase(const std::string& Text);

// The name with its extension (from the last ".") replaced, or the extension appended.
std::string ChangeFileExt(const std::string& Name, const std::string& Ext);

// The stylesheet and schema file names of a form: Wersja becomes "_v0-0" when empty, else gets "v"
// in front when it holds no "v" and "_" in front ("1-0E" gives "_v1-0E"); Xsl is the normalised
// Kod + Wersja with ".xsl", Xsd the same with ".xsd", Xsd1 the normalised form code + Wersja with
// ".xsd" (Xsd when the form code is empty).
void BuildStylesheetFileNames(const std::string& KodFormularza, std::string& Kod, std::string& Wersja,
                              std::string& Xsl, std::string& Xsd, std::string& Xsd1);

// The resource name of a file name: every "-" and "." turned into "_".
std::string ResourceNameOf(const std::string& FileName);

// Whether this binary holds a data resource of that name (its first "." read as "_").
bool ResourceExists(const std::string& Name);

// The resource parsed as XML and serialised as UTF-8 text; empty on failure, which leaves the
// line "Błąd odczytu zasobu: <name><br>" as the only line of the error list.
std::string LoadXmlResource(const std::string& Name);

// The text parsed and serialised indented; empty for empty text and for text that does not parse.
// Adds nothing to the error list, so it may run while an inspection on another thread fills it.
// Loads nothing: no external DTD, no external entity (a reference to one stays as it is).
std::string ReindentXml(const std::string& Text);

// Bytes of a text file as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 (either order, with
// its mark) is converted; without a mark the bytes are the system code page, kept as they are.
std::string TextFromFileBytes(std::string_view bytes);

// Every CR, LF and CR LF turned into CR LF.
std::string NormalizeLineBreaks(std::string_view text);

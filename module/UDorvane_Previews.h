#pragma once

#include <string>
#include <string_view>

#include "EDeklaracje/UEDeklaracjeComponents.h"

class TXMLDataList;

// The pages that the wizard's two HTML views show: the XML page of the declarations to sign and
// the signed-data page of one declaration, with their small text helpers. Each page is built anew
// whenever it is shown.

// Shows the busy cursor for the life of the object; such scopes nest.
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The XML page for the declaration at Index, or for every declaration with Index -1. Empty
// without a list. Any thread (the window's callers show the busy cursor meanwhile).
std::string BuildXmlPreviewPage(const TXMLDataList* list, int Index);

// The signed-data page of the declaration at Index. Empty without a list. Any thread.
std::string BuildSignedPreviewPage(const TXMLDataList* list, int Index);

// Lines "name = value" ended by CR LF, as HTML list items with the value in bold; the text itself
// is escaped. Titles on the pages are escaped the same way.
std::string CertDescriptionToHtml(std::string_view Text);

// Cuts each line (lines end at "<br>", CR LF, CR or LF) into pieces of MinLen characters, each
// extended to end just after the first non-word character when the word the cut falls into ends
// within MaxLen characters. The pieces are joined, each followed by CR LF.
std::string WrapLongLines(std::string_view Text, int MinLen, int MaxLen);
// The same with every CR LF of the result made "<br>".
std::string WrapLongLinesHtml(std::string_view Text, int MinLen, int MaxLen);

// The name with every character a file name may not hold made "_".
std::string SafeFileName(std::string_view Name);

// What the signed-data page says of a declaration's kind.
const char* SignedKindText(TSignatureType kind);

/*
 * Checks the error lines the renderer writes into the shared ErrorList. The first test drives each
 * producer of a line with hostile text and compares the last line it leaves. Those producers are
 * download outcomes, a refused read, an offline download, a failed transform, a missing resource,
 * and the libxml2 generic and structured error sinks. The fixed wording must stay as written while
 * the variable part comes out HTML-escaped. The second test applies the same rule to a
 * declaration's namespace address, fetched from a local form server.
 */
#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <functional>

#include "rendering/RenderHttpClient.h"
#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltRun.h"
#include "rendering/uXmlXsltText.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

// Texts that a hostile declaration, server or library message can carry, and how the page must
// get them.
const std::string kUrl = "http://h/a?b=<i>x</i>&c=\"d\"'e'";
// The escaping expected in the page: < > & " ' become &lt; &gt; &amp; &quot; &#39;.
const std::string kUrlInPage = "http://h/a?b=&lt;i&gt;x&lt;/i&gt;&amp;c=&quot;d&quot;&#39;e&#39;";
const std::string kMessage = "<script>alert(1)</script> & \"q\" 'a'";
const std::string kMessageInPage = "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39;";

// Every download outcome carries the same class and the hostile message. Only the
// transport-failure line shows them. The status defaults to 0 for outcomes that do not use it.
CacheDownload Outcome(CacheDownload::Outcome outcome, int status = 0) {
  CacheDownload d;
  d.outcome = outcome;
  d.status = status;
  d.error_class = "EHTTPClientError";
  d.error_message = kMessage;
  return d;
}

// Every line the renderer builds around a text it did not write: the fixed text stays as it is,
// the variable part is HTML-escaped.
TEST(ErrorLines, VariablePartsAreEscapedAndFixedTextsKept) {
  rendertest::RenderEnvironment env;
  platform::testing::QueueDispatcher dispatcher;
  TXMLToHTML component(dispatcher);  // the error list exists while a component does
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;  // the last line it leaves
  };
  // AddDownloadLine gets two addresses. A non-XML answer and status 202 name the first, "kUrl, -".
  // Another status such as 404 names the second, "-, kUrl". A failed transfer names neither and
  // prints the class and message instead.
  const Case cases[] = {
      {"an answer that is not XML", [] { AddDownloadLine(Outcome(CacheDownload::NotXml), kUrl, "-"); },
       "Błąd pobierania pliku: " + kUrlInPage + "<br>"},
      {"status 202", [] { AddDownloadLine(Outcome(CacheDownload::OtherStatus, 202), kUrl, "-"); },
       "Błąd pobierania pliku: " + kUrlInPage + "<br>"},
      {"another status names the address", [] { AddDownloadLine(Outcome(CacheDownload::OtherStatus, 404), "-", kUrl); },
       "Błąd połączenia z adresem: " + kUrlInPage + "<br>"},
      {"a failed transfer", [] { AddDownloadLine(Outcome(CacheDownload::TransportFailed), kUrl, kUrl); },
       "EHTTPClientError : " + kMessageInPage + "<br>"},
      {"a refused read", [] {
         // With true, the refusal text uses the network wording. The security tests show the local
         // wording for file reads.
         ErrorList().Add(ExceptionLine(ERenderError(rendering::kRefusedLoadKind, rendering::RefusedReadMessage(kUrl, true))));
       },
       "ERefusedLoadError : Network file read for " + kUrlInPage + " refused<br>"},
      {"a download without a connection", [&] {
         // Going offline is undone right after the call so that the following cases download
         // normally.
         env.SetOnline(false);
         DownloadToFile(kUrl, env.CacheDir() + "x.xsd");
         env.SetOnline(true);
       },
       "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " + kUrlInPage + "!<br>"},
      {"a failed transform", [] { ErrorList().Add(TransformFailureLine("/tmp/" + kMessage)); },
       "<p><font color=\"red\">Błąd transformacji XSLT pliku:</font><br> /tmp/" + kMessageInPage + "</p>"},
      {"a missing resource", [] { LoadXmlResource(kMessage); }, "Błąd odczytu zasobu: " + kMessageInPage + "<br>"},
      {"a library message", [] { GenericErrorSink(nullptr, "%s\n", kMessage.c_str()); }, kMessageInPage + "<br>"},
      {"a schema error", [] {
         // In the expected line, file becomes "Plik", line and int2 become line and column, and
         // str1 becomes the value. str2, str3 and message follow. Each field is escaped on its
         // own, and the message keeps its trailing newline before "<br>".
         xmlError e{};
         e.file = const_cast<char*>(kUrl.c_str());
         e.line = 3;
         e.int2 = 4;
         e.str1 = const_cast<char*>(kMessage.c_str());
         e.str2 = const_cast<char*>("<r>");
         e.str3 = const_cast<char*>("&d");
         e.message = const_cast<char*>("Element 'x': <bad>\n");
         StructuredErrorSink(nullptr, &e);
       },
       "Plik: " + kUrlInPage + "<br><font color=\"red\">linia: 3   kolumna: 4</font>   Wartość: <font color=\"red\">" +
           kMessageInPage + "</font>   Powód błędu: &lt;r&gt;<br>  &amp;d<br>Element &#39;x&#39;: &lt;bad&gt;\n<br>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes lines.back() the line of this case alone. The ASSERT ends the case if
    // the producer added nothing.
    ClearErrors();
    c.make();
    const std::vector<std::string> lines = ErrorList().Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

// A declaration's namespace address is the declaration's own text. (A "<" or "&" in it cannot get
// this far: the XML library writes namespace names unescaped, and the inspection's re-reading of
// the declaration fails.)
TEST(ErrorLines, TheNamespaceAddressOfADeclarationIsEscaped) {
  rendertest::RenderEnvironment env;
  rendertest::FormServer server;
  // Only "bez-linkow/" is answered, with a page that has no links. So "brak/" gives the
  // connection-error line, and "bez-linkow/" gives the missing "styl.xsl" line.
  server.SetAnswer("/bez-linkow/", {200, "<html><body>nic</body></html>"});
  platform::testing::QueueDispatcher dispatcher;
  TXMLToHTML component(dispatcher);
  const auto declaration = [&](const std::string& path) {
    // Inside the attribute, "&quot;" is read as a quote, so the address's query is b>c"d"'e'.
    // query holds it escaped again as the page must show it.
    return "<Deklaracja xmlns=\"" + server.Base() + path + "?a=b>c&quot;d&quot;'e'\"><Naglowek>"
           "<KodFormularza kodSystemowy=\"X (1)\" wersjaSchemy=\"1-0E\">X</KodFormularza></Naglowek></Deklaracja>";
  };
  const std::string query = "?a=b&gt;c&quot;d&quot;&#39;e&#39;";
  component.SetXML(declaration("brak/"));
  EXPECT_EQ(ErrorList().Lines(),
            std::vector<std::string>{"Błąd połączenia z adresem: " + server.Base() + "brak/" + query + "<br>"});
  component.SetXML(declaration("bez-linkow/"));
  EXPECT_EQ(ErrorList().Lines(), std::vector<std::string>{"Pod adresem: " + server.Base() + "bez-linkow/" + query +
                                                          "<br>nie odnalazłem wymaganego pliku \"styl.xsl\".<br>"});
}

}  // namespace

/*
 * Table-driven tests of the text helpers: collective-document detection, extracting and removing
 * one element, turning XML text into HTML, and Base64 encoding. Each case feeds its input to a
 * helper and compares the exact output, streaming the input on failure so the failing row is
 * named.
 */
#include <gtest/gtest.h>

#include "module/UDorvaneText.h"

// A document is collective only when both the office code 0000 and a `Pozycja` of type G are
// present; the second case shows that tag and attribute names, the G value and a namespace prefix
// do not matter.
TEST(DorvaneText, IsCollectiveDocument) {
  struct Case {
    const char* xml;
    bool collective;
  } cases[] = {
      {"<KodUrzedu>0000</KodUrzedu><Pozycja typ=\"G\">", true},
      {"<kodurzedu>0000</kodurzedu><x:pozycja TYP=\"g\">", true},
      {"<KodUrzedu>0000</KodUrzedu>", false},
      {"<KodUrzedu>1471</KodUrzedu><Pozycja typ=\"G\">", false},
      {"<KodUrzedu>0000</KodUrzedu><Pozycja typ=\"P\">", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCollectiveDocument(c.xml), c.collective) << c.xml;
}

// The tag matches case-insensitively and must be whole: `podp:NIP` skips `podp:NIPX`. An element
// whose end tag is missing gives empty content and is left in place, and a self-closing element
// gives empty content yet is removed.
TEST(DorvaneText, ElementTextAndRemoveElement) {
  struct Case {
    const char* tag;
    const char* text;
    const char* inner;
    const char* removed;
  } cases[] = {
      {"podp:DaneAutoryzujace", "<a><podp:DaneAutoryzujace><podp:NIP>1</podp:NIP></podp:DaneAutoryzujace></a>",
       "<podp:NIP>1</podp:NIP>", "<a></a>"},
      {"podp:DaneAutoryzujace",
       "<a><podp:DaneAutoryzujace xmlns:podp=\"u\">x</podp:DaneAutoryzujace>tail</a>", "x", "<a>tail</a>"},
      {"PODP:daneautoryzujace", "<podp:DaneAutoryzujace>x</podp:DaneAutoryzujace>", "x", ""},
      {"podp:DaneAutoryzujace", "<a><podp:DaneAutoryzujace/></a>", "", "<a></a>"},  // an element without content
      {"podp:DaneAutoryzujace", "<a><podp:DaneAutoryzujace>x</a>", "", "<a><podp:DaneAutoryzujace>x</a>"},
      {"podp:NIP", "<podp:NIPX>1</podp:NIPX><podp:NIP>2</podp:NIP>", "2", "<podp:NIPX>1</podp:NIPX>"},
      {"b", "</b><b>x</b>", "", "</b><b>x</b>"},  // an end tag before the start tag gives nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElementText(c.tag, c.text), c.inner) << c.text;
    EXPECT_EQ(RemoveElement(c.tag, c.text), c.removed) << c.text;
  }
}

// For spaces, "a b" gives two &nbsp; and "a  b" four, but a lone trailing space stays a plain
// space while two trailing spaces give three &nbsp;. CRLF, LFCR, a lone CR and a lone LF each give
// one <br>, so "\n\n" gives two. Numeric references are decoded, and <, > and & are escaped
// whether they were written literally or decoded.
TEST(DorvaneText, XmlTextToHtml) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a  b", "a&nbsp;&nbsp;&nbsp;&nbsp;b"},
      {"a b", "a&nbsp;&nbsp;b"},
      {"a ", "a "},
      {"a  ", "a&nbsp;&nbsp;&nbsp;"},
      {"a   ", "a&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"},
      {"x&#65;y", "xAy"},
      {"x&#x41;&#X42;y", "xABy"},
      // A reference to a character that HTML would take for markup gives the escaped character.
      {"&#60;b&#62;", "&lt;b&gt;"},
      {"&#x3c;style&#X3E;&#38;&#x26;", "&lt;style&gt;&amp;&amp;"},
      {"&amp;", "&amp;"},
      {"a\r\nb", "a<br>b"},
      {"a\n\rb", "a<br>b"},
      {"a\rb\nc", "a<br>b<br>c"},
      {"a\n\nb", "a<br><br>b"},
      {"<r>\n</r>", "&lt;r&gt;<br>&lt;/r&gt;"},
      // An "&" that starts no well-formed reference is a character; what follows is text.
      {"x&<b>\nc d", "x&amp;&lt;b&gt;<br>c&nbsp;&nbsp;d"},
      {"&lt;<i>&gt;", "&lt;&lt;i&gt;&gt;"},
      {"&<i>;", "&amp;&lt;i&gt;;"},
      {"&a<b>c;", "&amp;a&lt;b&gt;c;"},
      {"&#60<b>;", "&amp;#60&lt;b&gt;;"},
      {"&a b;", "&amp;a&nbsp;&nbsp;b;"},
      {"a&", "a&amp;"},
      {"&;&#;&#x;&#X;", "&amp;;&amp;#;&amp;#x;&amp;#X;"},
      {"&&amp;", "&amp;&amp;"},
      {"&nbsp;&quot;&x-y.z:1;", "&nbsp;&quot;&x-y.z:1;"},
      {"&1a;", "&amp;1a;"},
      {"zażółć", "zażółć"},
      {"&#261;", "ą"},
      {"&#zz;", "&amp;#zz;"},
      {"&#x1F;&#65596;", "\x1F&lt;"},  // 65596 is 0x1003C: its low 16 bits are "<"
  };
  for (const auto& c : cases) EXPECT_EQ(XmlTextToHtml(c.in), c.out) << c.in;
}

TEST(DorvaneText, Base64) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="},
  };
  // "+/8=" shows the standard alphabet's last two characters and a single pad.
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out);
  std::string big(300, 'x');
  // Even a 300-byte input is encoded as one unbroken line.
  EXPECT_EQ(Base64Encode(big).find_first_of("\r\n"), std::string::npos);
  // An alphabet without its pad character writes no padding.
  EXPECT_EQ(Base64EncodeWith("f", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), "Zg");
}

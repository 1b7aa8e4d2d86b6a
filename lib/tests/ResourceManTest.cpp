/*
 * Tests ResourceToStream and XmlReadStream against resources linked into the test binary. The
 * plain and packed copies of one XML document are compared with the file in the source tree.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sstream>

#include "lib/UVeskResourceMan.h"
#include "tests/support/TestSupport.h"

using vesklib::ResourceToStream;

namespace {

// Runs ResourceToStream into a fresh string stream and returns what was written, storing the
// result in ok when one is given.
std::string Resource(const std::string& name, bool* ok = nullptr) {
  std::ostringstream out;
  const bool r = ResourceToStream(name, &out);
  if (ok) *ok = r;
  return out.str();
}

}  // namespace

TEST(ResourceMan, PlainPackedAndShortResources) {
  const std::string doc = testsupport::ReadFile(testsupport::SourcePath("lib/tests/resources/doc.xml"));
  bool ok = false;
  EXPECT_EQ(Resource("PLAIN_XML", &ok), doc);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Resource("packed_xml", &ok), doc);  // names match without regard to case
  EXPECT_TRUE(ok);
  EXPECT_EQ(Resource("ONE", &ok), "A");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Resource("THREE", &ok), "ziP");  // shorter than the packed prefix: copied whole
  EXPECT_TRUE(ok);
}

TEST(ResourceMan, FailuresGiveFalse) {
  bool ok = true;
  EXPECT_EQ(Resource("MISSING", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(Resource("EMPTY", &ok), "");
  EXPECT_FALSE(ok);
  // A damaged packed resource fails inside InflateZlib; its partial output is not checked.
  Resource("BROKEN", &ok);
  EXPECT_FALSE(ok);
  std::ostringstream out;
  EXPECT_FALSE(ResourceToStream("ONE", &out, 42));  // another module's resources are not reachable
  EXPECT_THROW(ResourceToStream("ONE", nullptr), std::invalid_argument);
}

TEST(ResourceMan, OnlyTheFirstDotBecomesAnUnderscore) {
  bool ok = false;
  // "A.B.C" is looked up as "A_B.C", whose content is "A"; the name with all underscores is a
  // different resource, and it is missing.
  EXPECT_EQ(Resource("A.B.C", &ok), "A");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Resource("A_B_C", &ok), "");
  EXPECT_FALSE(ok);
}

TEST(ResourceMan, WritesAtTheStreamsPosition) {
  std::ostringstream out;
  out << "head:";
  // The stream already holds text, and the resource is appended at the write position.
  ASSERT_TRUE(ResourceToStream("ONE", &out));
  EXPECT_EQ(out.str(), "head:A");
}

TEST(ResourceMan, XmlReadStream) {
  std::istringstream good(Resource("PACKED_XML"));
  // Parses the inflated packed copy, so this also checks that inflation yields well-formed XML
  // with its non-ASCII text intact.
  xmlDocPtr doc = vesklib::XmlReadStream(good, "res://doc.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc));
  EXPECT_STREQ(reinterpret_cast<char*>(text), "zażółć");
  xmlFree(text);
  xmlFreeDoc(doc);

  std::istringstream bad("<r><unclosed></r>");
  // NOERROR and NOWARNING keep libxml2 from printing the expected parse error.
  EXPECT_EQ(vesklib::XmlReadStream(bad, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            nullptr);
}

// The schema repository side: namespace pages, the real form chain with its locations rewritten to
// the simulator (checked by xsltproc and xmllint fetching it over HTTP), and paths that must not
// leave the forms folder.
#include <filesystem>

#include "tools/gateway-sim/FormPublisher.h"
#include "tools/gateway-sim/tests/SimTestSupport.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

// status stays 0 when no HTTP answer came.
struct Fetched {
  int status = 0;
  std::string content_type, body;
};

// Plain HTTP to the forms endpoint with a 5 s connection timeout. A failed request returns a zero
// status, which fails the tests' status checks.
Fetched Fetch(const gatewaysim::Simulator& sim, const std::string& path) {
  httplib::Client client("127.0.0.1", sim.Port(Endpoint::Forms));
  client.set_connection_timeout(5, 0);
  auto result = client.Get(path.c_str());
  if (!result) return {};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not found
  // again and the loop ends. For example, from "a" and to "aa" on "a" gives "aa" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Attributes other than targetNamespace and namespace that still name the repository's host
// (namespace declarations are no attributes to libxml2).
void CollectRepositoryLocations(xmlNode* node, std::vector<std::string>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      const std::string name = reinterpret_cast<const char*>(a->name);
      // The returned string may be null and is freed right after it is copied.
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      const std::string text = value != nullptr ? reinterpret_cast<char*>(value) : "";
      xmlFree(value);
      // targetNamespace and namespace hold names, not locations, and keep the repository host. Any
      // other attribute still naming that host is reported as name=value.
      if (name != "targetNamespace" && name != "namespace" && text.find("crd.gov.pl") != std::string::npos) {
        out.push_back(name + "=" + text);
      }
    }
    // Recurses into the children, then the outer loop moves on to the next sibling.
    CollectRepositoryLocations(node->children, out);
  }
}

class GatewaySimForms : public SimulatorTest {
 protected:
  // The forms endpoint's base URL, ending in a slash, as rewritten files carry it.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(sim_->Port(Endpoint::Forms)) + "/"; }
};

TEST_F(GatewaySimForms, ServesTheRealChainWithLocationsRewritten) {
  StartSimulator();
  const std::string form = "wzor/2023/12/13/13064/";

  // The namespace page, read as the renderer reads it: one link a line.
  const Fetched page = Fetch(sim(), "/" + form);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  std::string xsd, xsl;
  std::istringstream lines(page.body);
  for (std::string line; std::getline(lines, line);) {
    const size_t href = line.find("href=\"http://");
    if (href == std::string::npos) continue;
    // href + 6 skips the six characters of href=", so the link runs from "http" up to the closing
    // quote. A line containing .xsd gives the schema link; any other gives the stylesheet link.
    const std::string link = line.substr(href + 6, line.find('"', href + 6) - href - 6);
    (line.find(".xsd") != std::string::npos ? xsd : xsl) = link;
  }
  EXPECT_EQ(xsd, Base() + form + "schemat.xsd");
  EXPECT_EQ(xsl, Base() + form + "styl.xsl");
  // The same folder without its trailing slash gives the same page.
  EXPECT_EQ(Fetch(sim(), "/wzor/2023/12/13/13064").body, page.body);

  // Every file: the locations are the simulator's, and nothing else changed.
  const fs::path root = testsupport::TestDataPath("crd/crd.gov.pl");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), root).generic_string();
    SCOPED_TRACE(path);
    const Fetched file = Fetch(sim(), "/" + path);
    ASSERT_EQ(file.status, 200);
    // Putting the repository base back in place of the simulator's must give the original file
    // byte for byte, so nothing but the locations changed.
    EXPECT_EQ(ReplaceAll(file.body, Base(), "http://crd.gov.pl/"), testsupport::ReadFile(entry.path()));
    // XML_PARSE_NONET keeps libxml2 from fetching anything while it parses.
    xmlDoc* doc = xmlReadMemory(file.body.data(), static_cast<int>(file.body.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> left;
    CollectRepositoryLocations(xmlDocGetRootElement(doc), left);
    xmlFreeDoc(doc);
    EXPECT_TRUE(left.empty()) << left.front();
    ++files;
  }
  // The test data chain holds thirteen files.
  EXPECT_EQ(files, 13u);

  // Independent readers fetch the whole chain from the simulator alone.
  const std::string valid = testsupport::TestDataPath("declarations/pcc3-6_case.xml");
  const std::vector<std::string> env = {"no_proxy=*"};
  // xsltproc loads the stylesheet by its URL and follows its imports from the simulator; the
  // rendered output must contain text from the declaration.
  const auto html = testsupport::RunProcess({"xsltproc", xsl, valid}, {}, env);
  ASSERT_EQ(html.exit_code, 0) << html.err;
  EXPECT_NE(html.out.find("DRUGI MAZOWIECKI URZĄD SKARBOWY W WARSZAWIE"), std::string::npos);
  EXPECT_EQ(testsupport::RunProcess({"xmllint", "--noout", "--schema", xsd, valid}, {}, env).exit_code, 0);
  // The second declaration must fail validation, and the error must name NrLokalu.
  const auto invalid = testsupport::RunProcess(
      {"xmllint", "--noout", "--schema", xsd, testsupport::TestDataPath("declarations/pcc3-6_data1.xml")}, {}, env);
  EXPECT_NE(invalid.err.find("NrLokalu"), std::string::npos) << invalid.err;
  // Every fetch the tools made was answered with 200, so no part of the chain was missing.
  for (const auto& e : sim().RequestLog()) EXPECT_EQ(e.http_status, 200) << e.path;
}

// The simulator is built directly from options here, with a forms folder of its own.
TEST_F(GatewaySimForms, PathsStayInsideTheFormsFolder) {
  TempDir forms;
  testsupport::WriteFile(forms / "wzor/1/schemat.xsd", "<xsd/>");
  fs::create_directories(forms.path() / "wzor/2");
  // A symlink inside the folder that points outside it must not be served.
  fs::create_symlink("/etc/hostname", forms.path() / "wzor/1/link.xsd");
  gatewaysim::SimulatorOptions options;
  options.state_dir = state_.path() / "state";
  options.forms_dir = forms.path() / "wzor";
  sim_ = std::make_unique<gatewaysim::Simulator>(options);
  sim_->Start();
  // forms_dir is wzor, so /1/schemat.xsd maps to wzor/1/schemat.xsd, and /1/ lists that file.
  EXPECT_EQ(Fetch(sim(), "/1/schemat.xsd").status, 200);
  EXPECT_NE(Fetch(sim(), "/1/").body.find("schemat.xsd"), std::string::npos);
  // Each is refused with 404: climbing out with .., plain or percent-encoded; the symlink; an
  // empty folder; the root; a missing file.
  for (const char* path : {"/../wzor/1/schemat.xsd", "/1/../../wzor/1/schemat.xsd", "/%2e%2e/wzor/1/schemat.xsd",
                           "/1/link.xsd", "/2/", "/", "/missing.xsd"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Fetch(sim(), path).status, 404);
  }
}

// RewriteLocations keeps namespace names (namespace, xmlns with spaces around '=',
// targetNamespace). It moves locations, including https ones and those inside a quoted XPath
// string. A host that only begins like the repository's is left alone.
TEST(GatewaySimRewrite, KeepsNamespaceNamesAndMovesLocations) {
  const std::string base = "http://127.0.0.1:8080/";
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<xsd:import namespace=\"http://crd.gov.pl/a/\" schemaLocation=\"http://crd.gov.pl/a/b.xsd\"/>",
       "<xsd:import namespace=\"http://crd.gov.pl/a/\" schemaLocation=\"http://127.0.0.1:8080/a/b.xsd\"/>"},
      {"<s xmlns=\"http://crd.gov.pl/w/\" xmlns:x = 'http://crd.gov.pl/x/' targetNamespace=\"http://crd.gov.pl/w/\">",
       "<s xmlns=\"http://crd.gov.pl/w/\" xmlns:x = 'http://crd.gov.pl/x/' targetNamespace=\"http://crd.gov.pl/w/\">"},
      {"<xsl:import href=\"https://crd.gov.pl/s.xsl\"/>", "<xsl:import href=\"http://127.0.0.1:8080/s.xsl\"/>"},
      {"<xsl:param name=\"p\" select=\"'http://crd.gov.pl/k.xsd'\"/>",
       "<xsl:param name=\"p\" select=\"'http://127.0.0.1:8080/k.xsd'\"/>"},
      {"see http://crd.gov.pl/ and http://crd.gov.pl.example/", "see http://127.0.0.1:8080/ and http://crd.gov.pl.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(gatewaysim::RewriteLocations(c.in, base), c.out);
}

}  // namespace
}  // namespace simtest

// Renders the real PCC-3 (6) declaration and a declaration of about 1 MB with a warm cache, each
// side by side with xsltproc over the same stylesheet and input, and prints the times and the
// program's peak memory. Not a test: run it by hand.
//
//   render_bench [testdata folder] [rounds]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/NetworkState.h"
#include "platform/testing/QueueDispatcher.h"
#include "rendering/uXmlXsltTransform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The cache as a first preview leaves it: the form's stylesheet and schema under their form names,
// everything they import under the last segment of its URL.
void FillCache(const fs::path& crd, const fs::path& cache) {
  for (const auto& e : fs::recursive_directory_iterator(crd)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), cache / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  const fs::path form = crd / "wzor/2023/12/13/13064";
  fs::copy_file(form / "styl.xsl", cache / "PCC-3(6)_v1-0E.xsl", fs::copy_options::overwrite_existing);
  fs::copy_file(form / "schemat.xsd", cache / "PCC-3(6)_v1-0E.xsd", fs::copy_options::overwrite_existing);
}

// The real declaration with its taxpayer block repeated until the text is about 1 MB.
std::string LargeDeclaration(const std::string& xml) {
  const size_t begin = xml.find("<Podmiot1");
  const size_t end = xml.find("</Podmiot1>") + std::string("</Podmiot1>").size();
  const std::string block = xml.substr(begin, end - begin) + "\n  ";
  std::string out = xml.substr(0, end);
  while (out.size() < 1000000) out += "\n  " + block;
  return out + xml.substr(end);
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One preview the way the wizard asks for it, from RunTransform to the report.
double RenderOnce(TXMLToHTML& component, platform::testing::QueueDispatcher& dispatcher, size_t& html_size) {
  bool done = false;
  component.SetOnEndTransform([&](const void*, const std::string& html, const std::string&, int count) {
    html_size = count == 0 ? html.size() : 0;
    done = true;
  });
  const auto start = Clock::now();
  component.RunTransform();
  dispatcher.runUntil([&] { return done; }, std::chrono::seconds(60));
  return Milliseconds(Clock::now() - start);
}

double XsltprocOnce(const std::string& catalog, const fs::path& stylesheet, const fs::path& input, const fs::path& out) {
  const std::string env_catalog = "XML_CATALOG_FILES=" + catalog;
  std::vector<std::string> args = {"xsltproc", "--nonet", "-o", out.string(), stylesheet.string(), input.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = {const_cast<char*>(env_catalog.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xsltproc", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Milliseconds(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path testdata = argc > 1 ? fs::path(argv[1]) : fs::path(DORVANE_TESTDATA_DIR);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const fs::path crd = testdata / "crd/crd.gov.pl";
  const fs::path work = fs::temp_directory_path() / ("dorvane-render-bench-" + std::to_string(getpid()));
  const fs::path cache = work / "cache";
  fs::create_directories(cache);
  setenv("TMPDIR", cache.c_str(), 1);
  setenv("TARVZEF_REGISTRY_HKCU", (work / "HKCU.reg").c_str(), 1);
  platform::SetInternetConnectedOverride([] { return false; });  // warm cache: nothing goes out
  FillCache(crd, cache);

  const std::string small = ReadFile(testdata / "declarations/pcc3-6_case.xml");
  const std::string large = LargeDeclaration(small);
  WriteFile(work / "small.xml", small);
  WriteFile(work / "large.xml", large);
  const std::string catalog = (testdata / "catalog.xml").string();

  platform::testing::QueueDispatcher dispatcher;
  int failures = 0;
  {
    TXMLToHTML component(dispatcher);
    std::printf("%-22s %10s %12s %12s %8s\n", "declaration", "bytes", "ours [ms]", "xsltproc", "ratio");
    for (const auto& [name, xml, file] : {std::tuple{"PCC-3 (6)", small, work / "small.xml"},
                                          std::tuple{"PCC-3 (6), about 1 MB", large, work / "large.xml"}}) {
      const auto inspect_start = Clock::now();
      component.SetXML(xml);
      const double inspect_ms = Milliseconds(Clock::now() - inspect_start);
      std::vector<double> ours, theirs;
      size_t html_size = 0;
      for (int i = 0; i < rounds; ++i) {
        ours.push_back(RenderOnce(component, dispatcher, html_size));
        theirs.push_back(XsltprocOnce(catalog, cache / "PCC-3(6)_v1-0E.xsl", file, work / "xsltproc.html"));
      }
      if (html_size == 0 || *std::min_element(theirs.begin(), theirs.end()) < 0) ++failures;
      const double o = Median(ours), t = Median(theirs);
      std::printf("%-22s %10zu %12.2f %12.2f %8.2f   (inspection %.2f ms, HTML %zu bytes)\n", name, xml.size(), o, t,
                  t > 0 ? o / t : 0.0, inspect_ms, html_size);
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %ld KiB (medians of %d rounds)\n", usage.ru_maxrss, rounds);
  std::error_code ec;
  fs::remove_all(work, ec);
  return failures == 0 ? 0 : 1;
}

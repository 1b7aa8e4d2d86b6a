// Times a form preview the way the wizard makes one, side by side with its anchors measured in the
// same run. A preview is what the user waits for after choosing a declaration: Cancel, the
// inspection of the new text on a worker thread (with validation and the removal of empty
// elements, as the wizard sets them), then RunTransform until the report arrives.
//
// - cold: the first preview in a fresh process, from the creation of the component (the wizard
//   makes it at its first preview) to the report, against the whole runs of `xsltproc` plus
//   `xmllint --schema` over the same stylesheet, schema and declaration; the whole process of ours
//   (loading, start and exit included) is printed as well;
// - warm: the previews after the first in one process, each timed, against the time per
//   transform of `xsltproc --repeat` (its 20 transforms in one process).
//
// Each repetition runs ours and the anchors one after the other (a pair), so a load that comes and
// goes hits both; the ratio is taken per pair and min / median / max are printed. The module finds
// every file in a cache filled beforehand and never goes to the network; the anchors read the same
// files through the test data's catalog with --nonet. Not a test: run it by hand, from a Release
// build without sanitizers.
//
//   render_bench [--testdata DIR] [--repetitions N] [--warm N] [--sizes small,100k,1m]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "platform/testing/FixedNetworkState.h"
#include "platform/testing/QueueDispatcher.h"
#include "rendering/uXmlXsltTransform.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kFormPath[] = "crd/crd.gov.pl/wzor/2023/12/13/13064";
const char kStylesheetName[] = "PCC-3(6)_v1-0E.xsl";
const char kSchemaName[] = "PCC-3(6)_v1-0E.xsd";
// xsltproc --repeat makes this many transforms.
constexpr int kXsltprocRepeat = 20;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The cache as a first preview leaves it: the form's stylesheet and schema under their form names,
// everything they import under the last segment of its URL.
void FillCache(const fs::path& testdata, const fs::path& cache) {
  for (const auto& e : fs::recursive_directory_iterator(testdata / "crd/crd.gov.pl")) {
    if (e.is_regular_file()) fs::copy_file(e.path(), cache / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  const fs::path form = testdata / kFormPath;
  fs::copy_file(form / "styl.xsl", cache / kStylesheetName, fs::copy_options::overwrite_existing);
  fs::copy_file(form / "schemat.xsd", cache / kSchemaName, fs::copy_options::overwrite_existing);
}

// The real declaration with its taxpayer block repeated until the text is about size bytes.
std::string EnlargedDeclaration(const std::string& xml, size_t size) {
  const size_t begin = xml.find("<Podmiot1");
  const size_t end = xml.find("</Podmiot1>") + std::string("</Podmiot1>").size();
  const std::string block = xml.substr(begin, end - begin) + "\n  ";
  std::string out = xml.substr(0, end);
  while (out.size() < size) out += "\n  " + block;
  return out + xml.substr(end);
}

using benchsupport::Milliseconds;
using benchsupport::ProcessRun;
using benchsupport::Spawn;

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

// ---------------------------------------------------------------------------------------------
// The child: previews in a fresh process

// One preview as the wizard makes it; the HTML (empty when an error was reported instead).
std::string Preview(TXMLToHTML& component, platform::testing::QueueDispatcher& dispatcher, const std::string& xml) {
  bool reported = false;
  std::string result;
  component.SetOnEndTransform([&](const void*, const std::string& html, const std::string&, int count) {
    if (count == 0) result = html;
    reported = true;
  });
  component.Cancel();
  bool inspected = false;
  std::jthread inspection([&](std::stop_token stop) {
    component.SetXML(xml, stop);
    dispatcher.post([&] { inspected = true; });
  });
  dispatcher.runUntil([&] { return inspected; }, std::chrono::minutes(5));
  inspection.join();
  component.RunTransform();
  dispatcher.runUntil([&] { return reported; }, std::chrono::minutes(5));
  return result;
}

// Makes count previews of the declaration and writes, one line each: wall ms, CPU ms, HTML bytes;
// the last HTML goes to result + ".html".
int ChildMain(const fs::path& declaration, int count, const fs::path& result) {
  const platform::testing::ScopedNetworkState offline(false);  // the cache holds everything
  const std::string xml = ReadFile(declaration);
  platform::testing::QueueDispatcher dispatcher;
  std::ostringstream out;
  std::string html;
  {
    // Created at the first preview, as the wizard does.
    const auto start = Clock::now();
    const double cpu = CpuMilliseconds();
    TXMLToHTML component(dispatcher);
    component.SetValidateInData(true);
    component.SetRemoveBlancNode(true);
    for (int i = 0; i < count; ++i) {
      const auto t0 = i == 0 ? start : Clock::now();
      const double c0 = i == 0 ? cpu : CpuMilliseconds();
      html = Preview(component, dispatcher, xml);
      out << Milliseconds(Clock::now() - t0) << ' ' << CpuMilliseconds() - c0 << ' ' << html.size() << '\n';
    }
  }
  WriteFile(result, out.str());
  WriteFile(result.string() + ".html", html);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: paired runs

struct Files {
  fs::path self, work, testdata, catalog, stylesheet, schema;
};

ProcessRun OursInChild(const Files& f, const fs::path& declaration, int count, std::vector<std::vector<double>>& lines) {
  const fs::path result = f.work / "child-result.txt";
  fs::remove(result);
  ProcessRun run = Spawn({f.self.string(), "--child", declaration.string(), std::to_string(count), result.string()});
  lines.clear();
  if (!run.ok || !fs::exists(result)) {
    run.ok = false;
    return run;
  }
  std::istringstream in(ReadFile(result));
  double wall = 0, cpu = 0, html = 0;
  while (in >> wall >> cpu >> html) lines.push_back({wall, cpu, html});
  run.ok = lines.size() == static_cast<size_t>(count) &&
           std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l[2] > 0; });
  return run;
}

// The result goes to standard output: with -o, xsltproc makes one transform however --repeat asks.
ProcessRun Xsltproc(const Files& f, const fs::path& declaration, bool repeat) {
  std::vector<std::string> args = {"xsltproc", "--nonet"};
  if (repeat) args.push_back("--repeat");
  args.insert(args.end(), {f.stylesheet.string(), declaration.string()});
  return Spawn(args, {"XML_CATALOG_FILES=" + f.catalog.string()}, (f.work / "xsltproc.html").string());
}

ProcessRun Xmllint(const Files& f, const fs::path& declaration) {
  // A declaration that fails to validate ends with status 3; the work was done all the same.
  ProcessRun run = Spawn({"sh", "-c", "xmllint --nonet --noout --schema \"$0\" \"$1\"; [ $? -le 3 ]", f.schema.string(),
                          declaration.string()},
                         {"XML_CATALOG_FILES=" + f.catalog.string()});
  return run;
}

struct Stats {
  double min = 0, median = 0, max = 0;
};

Stats Summary(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

void PrintRow(const char* label, const std::vector<double>& values, const char* unit) {
  const Stats s = Summary(values);
  std::printf("    %-34s %10.2f %10.2f %10.2f  %s\n", label, s.min, s.median, s.max, unit);
}

struct Size {
  std::string key, label;
  size_t bytes;  // 0: the real declaration as it is
};

double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// Runs first then second in repetition r, and the other way round in the next, so that a load
// that comes and goes hits both sides of a pair.
template <class First, class Second>
void InAlternatingOrder(int r, const First& first, const Second& second) {
  if (r % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

int RunSize(const Files& f, const Size& size, const std::string& real, int repetitions, int warm) {
  const std::string xml = size.bytes == 0 ? real : EnlargedDeclaration(real, size.bytes);
  const fs::path declaration = f.work / (size.key + ".xml");
  WriteFile(declaration, xml);
  std::printf("\n%s: %zu bytes, %d paired runs (load average %.1f)\n", size.label.c_str(), xml.size(), repetitions,
              LoadAverage());
  std::printf("    %-34s %10s %10s %10s\n", "", "min", "median", "max");
  std::fflush(stdout);

  int failures = 0;
  bool same_html = false;
  std::map<std::string, std::vector<double>> v;
  std::vector<std::vector<double>> lines;
  for (int r = 0; r < repetitions; ++r) {
    // Cold: ours and the anchors, in an order that alternates between pairs.
    ProcessRun ours, xslt, lint;
    const auto run_ours = [&] { ours = OursInChild(f, declaration, 1, lines); };
    const auto run_anchor = [&] {
      xslt = Xsltproc(f, declaration, false);
      lint = Xmllint(f, declaration);
    };
    InAlternatingOrder(r, run_ours, run_anchor);
    if (!ours.ok || !xslt.ok || !lint.ok) {
      std::printf("    cold run %d failed (ours %d, xsltproc %d, xmllint %d)\n", r, ours.ok, xslt.ok, lint.ok);
      ++failures;
      continue;
    }
    const double anchor = xslt.wall_ms + lint.wall_ms;
    v["cold ours"].push_back(lines[0][0]);
    v["cold ours process"].push_back(ours.wall_ms);
    v["cold anchor"].push_back(anchor);
    v["cold ratio"].push_back(lines[0][0] / anchor);
    v["cold process ratio"].push_back(ours.wall_ms / anchor);
    if (r == 0) same_html = ReadFile(f.work / "child-result.txt.html") == ReadFile(f.work / "xsltproc.html");
    v["cold ours cpu"].push_back(ours.cpu_ms);
    v["cold anchor cpu"].push_back(xslt.cpu_ms + lint.cpu_ms);
    v["cold cpu ratio"].push_back(ours.cpu_ms / (xslt.cpu_ms + lint.cpu_ms));
    v["cold ours peak"].push_back(static_cast<double>(ours.peak_kib));
    v["cold anchor peak"].push_back(static_cast<double>(std::max(xslt.peak_kib, lint.peak_kib)));
    v["html"].push_back(lines[0][2]);

    // Warm: the previews after the first in one process, against xsltproc --repeat.
    ProcessRun repeat;
    const auto run_warm = [&] { ours = OursInChild(f, declaration, warm + 1, lines); };
    const auto run_repeat = [&] { repeat = Xsltproc(f, declaration, true); };
    InAlternatingOrder(r, run_repeat, run_warm);
    if (!ours.ok || !repeat.ok) {
      std::printf("    warm run %d failed (ours %d, xsltproc --repeat %d)\n", r, ours.ok, repeat.ok);
      ++failures;
      continue;
    }
    std::vector<double> walls, cpus;
    for (size_t i = 1; i < lines.size(); ++i) {
      walls.push_back(lines[i][0]);
      cpus.push_back(lines[i][1]);
    }
    const double wall = Summary(walls).median, cpu = Summary(cpus).median;
    v["warm ours"].push_back(wall);
    v["warm anchor"].push_back(repeat.wall_ms / kXsltprocRepeat);
    v["warm ratio"].push_back(wall / (repeat.wall_ms / kXsltprocRepeat));
    v["warm ours cpu"].push_back(cpu);
    v["warm anchor cpu"].push_back(repeat.cpu_ms / kXsltprocRepeat);
    v["warm cpu ratio"].push_back(cpu / (repeat.cpu_ms / kXsltprocRepeat));
  }
  std::printf("  cold (first preview in a fresh process)\n");
  PrintRow("ours, the preview", v["cold ours"], "ms");
  PrintRow("xsltproc + xmllint --schema", v["cold anchor"], "ms");
  PrintRow("ratio", v["cold ratio"], "");
  PrintRow("ours, whole process", v["cold ours process"], "ms");
  PrintRow("ratio of the whole process", v["cold process ratio"], "");
  PrintRow("ours, CPU", v["cold ours cpu"], "ms");
  PrintRow("xsltproc + xmllint --schema, CPU", v["cold anchor cpu"], "ms");
  PrintRow("CPU ratio", v["cold cpu ratio"], "");
  PrintRow("ours, peak memory", v["cold ours peak"], "KiB");
  PrintRow("xsltproc or xmllint, peak memory", v["cold anchor peak"], "KiB");
  std::printf("  warm (median of %d previews after the first, in one process)\n", warm);
  PrintRow("ours, per preview", v["warm ours"], "ms");
  PrintRow("xsltproc --repeat, per transform", v["warm anchor"], "ms");
  PrintRow("ratio", v["warm ratio"], "");
  PrintRow("ours, CPU per preview", v["warm ours cpu"], "ms");
  PrintRow("xsltproc --repeat, CPU per transform", v["warm anchor cpu"], "ms");
  PrintRow("CPU ratio", v["warm cpu ratio"], "");
  std::printf("  HTML: %.0f bytes, %s xsltproc's\n", Summary(v["html"]).median,
              same_html ? "the same as" : "DIFFERENT from");
  std::fflush(stdout);
  return failures + (same_html ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return ChildMain(argv[2], std::max(1, std::atoi(argv[3])), argv[4]);
  }
  fs::path testdata = DORVANE_TESTDATA_DIR;
  int repetitions = 5, warm = 5;
  std::string wanted = "small,100k,1m";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--testdata") {
      testdata = argv[i + 1];
    } else if (opt == "--repetitions") {
      repetitions = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--warm") {
      warm = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--sizes") {
      wanted = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--testdata DIR] [--repetitions N] [--warm N] [--sizes small,100k,1m]\n", argv[0]);
      return 2;
    }
  }

  Files f;
  f.self = fs::canonical("/proc/self/exe");
  f.testdata = fs::absolute(testdata);
  f.catalog = f.testdata / "catalog.xml";
  f.stylesheet = f.testdata / kFormPath / "styl.xsl";
  f.schema = f.testdata / kFormPath / "schemat.xsd";
  f.work = fs::temp_directory_path() / ("dorvane-render-bench-" + std::to_string(getpid()));
  const fs::path cache = f.work / "cache";
  fs::create_directories(cache);
  FillCache(f.testdata, cache);
  // Inherited by the children: the cache folder and an empty registry hive of their own.
  setenv("TMPDIR", cache.c_str(), 1);
  setenv("TARVZEF_REGISTRY_HKCU", (f.work / "HKCU.reg").c_str(), 1);

  const std::string real = ReadFile(f.testdata / "declarations/pcc3-6_case.xml");
  const Size sizes[] = {{"small", "PCC-3 (6)", 0}, {"100k", "PCC-3 (6), about 100 KB", 100000},
                        {"1m", "PCC-3 (6), about 1 MB", 1000000}};
  std::printf("render_bench: wizard previews (validation and removal of empty elements on, inspection included),\n"
              "cache filled beforehand, offline; anchors with --nonet and the test data's catalog\n");
  int failures = 0;
  for (const Size& s : sizes) {
    if (("," + wanted + ",").find("," + s.key + ",") != std::string::npos) failures += RunSize(f, s, real, repetitions, warm);
  }
  std::error_code ec;
  fs::remove_all(f.work, ec);
  return failures == 0 ? 0 : 1;
}

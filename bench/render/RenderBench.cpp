// Times a form preview the way the wizard makes one, side by side with public tools that do the
// same work, measured in the same run.
//
// What each side does
// - ours: Cancel, the inspection of the new text on a worker thread (recognition, the removal of
//   empty elements with the built-in identity stylesheet, validation against the form's schema, as
//   the wizard sets them), then RunTransform until the report arrives: the transform thread checks,
//   parses and compiles the form's stylesheet with what it imports, parses the declaration, applies
//   the stylesheet and serialises the HTML. Every file is in the cache folder beforehand and nothing
//   goes to the network; the entity loader opens each file there directly, and names a document by
//   its URL, so that the code lists the stylesheet reads with document() are read once each.
// - the anchor: the same three steps, each a process of its own, on the same files: `xsltproc` with
//   the same identity stylesheet, `xmllint --schema` on its result, and `xsltproc` with the form's
//   stylesheet on that result. Both read the stylesheets and schemas through the test data's
//   catalog with --nonet. Every top-level parameter of the stylesheets that names a code list by
//   its URL is given the plain path of that file in the cache folder, so that xsltproc, too, reads
//   each code list once: through the catalog, document() would miss its own cache and read the
//   code list again at every lookup.
//
// The figures
// - cold, the first preview in a fresh process. Ours: from the creation of the component (the
//   wizard makes it at its first preview), so with the XML engine's start, the schema's compilation
//   and every file read, to the report; a host has the module loaded already, so the process start
//   is left out (it is in "ours, whole process"). The anchor: the three programs' whole runs,
//   process start and exit included. Files on disk and in the page cache on both sides.
// - warm, a preview in a process that has made one before. Ours: the previews after the first in
//   one process (the compiled schema is kept; the stylesheets are parsed and compiled anew for
//   every preview), median. The anchor, the same work by programs already running: each xsltproc
//   run less the run of an xsltproc that does nothing but start and exit (--version), plus the time
//   per validation of `xmllint --repeat` (its schema compiled once, as ours is kept). The start is
//   the median of one run a pair.
// - peak: the largest resident set. Ours: the whole process, and above the process's size at its
//   start (what the preview adds to a host, which has the libraries loaded); the anchor: the
//   largest of its three programs.
//
// Each repetition runs ours and the anchor one after the other (a pair), in an order that
// alternates, so that a load that comes and goes hits both; a ratio is taken per pair and min /
// median / max are printed, with the CPU times, which a shared machine disturbs less. Not a test:
// run it by hand, from a Release build without sanitizers.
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
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "platform/testing/FixedNetworkState.h"
#include "platform/testing/QueueDispatcher.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kFormPath[] = "crd/crd.gov.pl/wzor/2023/12/13/13064";
const char kStylesheetName[] = "PCC-3(6)_v1-0E.xsl";
const char kSchemaName[] = "PCC-3(6)_v1-0E.xsd";
// xmllint --repeat validates this many times.
constexpr int kXmllintRepeat = 100;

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

// "--stringparam name path" for every top-level parameter of the form's stylesheets whose default
// is the URL of a file that the cache holds: the path of that file in the cache.
std::vector<std::string> CodeListParameters(const fs::path& testdata, const fs::path& cache) {
  static const std::regex param(R"re(<xsl:param\s+name="([^"]+)"\s+select="'(http://[^']+)'"\s*/>)re");
  std::vector<std::string> args;
  for (const auto& e : fs::recursive_directory_iterator(testdata / "crd/crd.gov.pl")) {
    if (!e.is_regular_file() || e.path().extension() != ".xsl") continue;
    const std::string text = ReadFile(e.path());
    for (std::sregex_iterator m(text.begin(), text.end(), param), end; m != end; ++m) {
      const std::string url = (*m)[2];
      const fs::path file = cache / url.substr(url.rfind('/') + 1);
      if (fs::is_regular_file(file)) args.insert(args.end(), {"--stringparam", (*m)[1], file.string()});
    }
  }
  return args;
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
using benchsupport::Summary;

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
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

// Makes count previews of the declaration and writes the resident size at the start (KiB), then one
// line a preview: wall ms, CPU ms, HTML bytes; the last HTML goes to result + ".html".
int ChildMain(const fs::path& declaration, int count, const fs::path& result) {
  const long resident_at_start = ResidentKib();
  const platform::testing::ScopedNetworkState offline(false);  // the cache holds everything
  const std::string xml = ReadFile(declaration);
  platform::testing::QueueDispatcher dispatcher;
  std::ostringstream out;
  out << resident_at_start << '\n';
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
  fs::path self, work, testdata, catalog, stylesheet, schema, identity, normalised, html;
  std::vector<std::string> code_lists;  // xsltproc's parameters for the code lists
};

struct OursRun {
  ProcessRun process;
  long resident_at_start_kib = 0;
  std::vector<std::vector<double>> previews;  // wall ms, CPU ms, HTML bytes
};

OursRun OursInChild(const Files& f, const fs::path& declaration, int count) {
  const fs::path result = f.work / "child-result.txt";
  fs::remove(result);
  OursRun run;
  run.process = Spawn({f.self.string(), "--child", declaration.string(), std::to_string(count), result.string()});
  if (!run.process.ok || !fs::exists(result)) {
    run.process.ok = false;
    return run;
  }
  std::istringstream in(ReadFile(result));
  in >> run.resident_at_start_kib;
  double wall = 0, cpu = 0, html = 0;
  while (in >> wall >> cpu >> html) run.previews.push_back({wall, cpu, html});
  run.process.ok = run.previews.size() == static_cast<size_t>(count) &&
                   std::all_of(run.previews.begin(), run.previews.end(), [](const auto& p) { return p[2] > 0; });
  return run;
}

std::vector<std::string> CatalogEnv(const Files& f) { return {"XML_CATALOG_FILES=" + f.catalog.string()}; }

// The anchor's three steps on the declaration, one process each.
struct AnchorRun {
  ProcessRun removal, validation, transform;
  bool ok() const { return removal.ok && validation.ok && transform.ok; }
  double wall() const { return removal.wall_ms + validation.wall_ms + transform.wall_ms; }
  double cpu() const { return removal.cpu_ms + validation.cpu_ms + transform.cpu_ms; }
  long peak() const { return std::max({removal.peak_kib, validation.peak_kib, transform.peak_kib}); }
};

// xmllint --schema on the removal's result; repeat validates kXmllintRepeat times in one process.
ProcessRun Xmllint(const Files& f, bool repeat) {
  // A declaration that fails to validate ends with status 3; the work was done all the same.
  return Spawn({"sh", "-c", std::string("xmllint --nonet --noout ") + (repeat ? "--repeat " : "") +
                                "--schema \"$0\" \"$1\"; [ $? -le 3 ]",
                f.schema.string(), f.normalised.string()},
               CatalogEnv(f));
}

AnchorRun Anchor(const Files& f, const fs::path& declaration) {
  AnchorRun run;
  // The results go to standard output: with -o, xsltproc writes through another path.
  run.removal = Spawn({"xsltproc", "--nonet", f.identity.string(), declaration.string()}, CatalogEnv(f),
                      f.normalised.string());
  run.validation = Xmllint(f, false);
  std::vector<std::string> args = {"xsltproc", "--nonet"};
  args.insert(args.end(), f.code_lists.begin(), f.code_lists.end());
  args.insert(args.end(), {f.stylesheet.string(), f.normalised.string()});
  run.transform = Spawn(args, CatalogEnv(f), f.html.string());
  return run;
}

void PrintRow(const char* label, const std::vector<double>& values, const char* unit) {
  const benchsupport::Stats s = Summary(values);
  std::printf("    %-40s %10.2f %10.2f %10.2f  %s\n", label, s.min, s.median, s.max, unit);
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
  std::printf("    %-40s %10s %10s %10s\n", "", "min", "median", "max");
  std::fflush(stdout);

  int failures = 0;
  bool same_html = false;
  std::map<std::string, std::vector<double>> v;
  for (int r = 0; r < repetitions; ++r) {
    // Cold: ours and the anchor, in an order that alternates between pairs.
    OursRun ours;
    AnchorRun anchor;
    InAlternatingOrder(r, [&] { ours = OursInChild(f, declaration, 1); }, [&] { anchor = Anchor(f, declaration); });
    if (!ours.process.ok || !anchor.ok()) {
      std::printf("    cold run %d failed (ours %d, xsltproc %d, xmllint %d, xsltproc %d)\n", r, ours.process.ok,
                  anchor.removal.ok, anchor.validation.ok, anchor.transform.ok);
      ++failures;
      continue;
    }
    if (r == 0) same_html = ReadFile(f.work / "child-result.txt.html") == ReadFile(f.html);
    const std::vector<double>& first = ours.previews[0];
    v["cold ours"].push_back(first[0]);
    v["cold anchor"].push_back(anchor.wall());
    v["cold ratio"].push_back(first[0] / anchor.wall());
    v["cold removal"].push_back(anchor.removal.wall_ms);
    v["cold validation"].push_back(anchor.validation.wall_ms);
    v["cold transform"].push_back(anchor.transform.wall_ms);
    v["cold ours process"].push_back(ours.process.wall_ms);
    v["cold process ratio"].push_back(ours.process.wall_ms / anchor.wall());
    v["cold ours cpu"].push_back(first[1]);
    v["cold anchor cpu"].push_back(anchor.cpu());
    v["cold cpu ratio"].push_back(first[1] / anchor.cpu());
    v["cold ours process cpu"].push_back(ours.process.cpu_ms);
    v["cold ours peak"].push_back(static_cast<double>(ours.process.peak_kib));
    const double added = static_cast<double>(ours.process.peak_kib - ours.resident_at_start_kib);
    v["cold ours added peak"].push_back(added);
    v["cold anchor peak"].push_back(static_cast<double>(anchor.peak()));
    v["cold peak ratio"].push_back(static_cast<double>(ours.process.peak_kib) / static_cast<double>(anchor.peak()));
    v["cold added peak ratio"].push_back(added / static_cast<double>(anchor.peak()));
    v["html"].push_back(first[2]);

    // Warm: the previews after the first in one process, against the same work of programs that
    // are running already.
    ProcessRun repeat, start;
    InAlternatingOrder(
        r,
        [&] {
          start = Spawn({"xsltproc", "--version"});
          repeat = Xmllint(f, true);
        },
        [&] { ours = OursInChild(f, declaration, warm + 1); });
    if (!ours.process.ok || !repeat.ok || !start.ok) {
      std::printf("    warm run %d failed (ours %d, xmllint --repeat %d, xsltproc --version %d)\n", r, ours.process.ok,
                  repeat.ok, start.ok);
      ++failures;
      continue;
    }
    std::vector<double> walls, cpus;
    for (size_t i = 1; i < ours.previews.size(); ++i) {
      walls.push_back(ours.previews[i][0]);
      cpus.push_back(ours.previews[i][1]);
    }
    v["warm ours"].push_back(Summary(walls).median);
    v["warm ours cpu"].push_back(Summary(cpus).median);
    v["warm xsltproc runs"].push_back(anchor.removal.wall_ms + anchor.transform.wall_ms);
    v["warm xsltproc runs cpu"].push_back(anchor.removal.cpu_ms + anchor.transform.cpu_ms);
    v["warm validation"].push_back((repeat.wall_ms - anchor.validation.wall_ms) / (kXmllintRepeat - 1));
    v["warm validation cpu"].push_back((repeat.cpu_ms - anchor.validation.cpu_ms) / (kXmllintRepeat - 1));
    v["start xsltproc"].push_back(start.wall_ms);
    v["start xsltproc cpu"].push_back(start.cpu_ms);
  }
  // The anchor's warm preview: its two xsltproc runs less two starts (the median start of all
  // pairs, steadier than one), and a validation with the schema compiled already.
  const double start_wall = Summary(v["start xsltproc"]).median, start_cpu = Summary(v["start xsltproc cpu"]).median;
  for (size_t i = 0; i < v["warm ours"].size(); ++i) {
    const double wall = v["warm xsltproc runs"][i] - 2 * start_wall + v["warm validation"][i];
    const double cpu = v["warm xsltproc runs cpu"][i] - 2 * start_cpu + v["warm validation cpu"][i];
    v["warm anchor"].push_back(wall);
    v["warm ratio"].push_back(v["warm ours"][i] / wall);
    v["warm anchor cpu"].push_back(cpu);
    v["warm cpu ratio"].push_back(v["warm ours cpu"][i] / cpu);
  }
  std::printf("  cold (first preview in a fresh process)\n");
  PrintRow("ours, the preview", v["cold ours"], "ms");
  PrintRow("anchor: removal + validation + transform", v["cold anchor"], "ms");
  PrintRow("ratio", v["cold ratio"], "");
  PrintRow("  anchor's removal (xsltproc)", v["cold removal"], "ms");
  PrintRow("  anchor's validation (xmllint)", v["cold validation"], "ms");
  PrintRow("  anchor's transform (xsltproc)", v["cold transform"], "ms");
  PrintRow("ours, whole process", v["cold ours process"], "ms");
  PrintRow("ratio of the whole process", v["cold process ratio"], "");
  PrintRow("ours, CPU of the preview", v["cold ours cpu"], "ms");
  PrintRow("anchor, CPU", v["cold anchor cpu"], "ms");
  PrintRow("CPU ratio", v["cold cpu ratio"], "");
  PrintRow("ours, CPU of the whole process", v["cold ours process cpu"], "ms");
  PrintRow("ours, peak of the whole process", v["cold ours peak"], "KiB");
  PrintRow("ours, peak above the process's start", v["cold ours added peak"], "KiB");
  PrintRow("anchor, peak of its largest program", v["cold anchor peak"], "KiB");
  PrintRow("ratio of the whole process's peak", v["cold peak ratio"], "");
  PrintRow("ratio of the peak above the start", v["cold added peak ratio"], "");
  std::printf("  warm (median of %d previews after the first, in one process)\n", warm);
  PrintRow("ours, per preview", v["warm ours"], "ms");
  PrintRow("anchor, the same work already running", v["warm anchor"], "ms");
  PrintRow("ratio", v["warm ratio"], "");
  PrintRow("  xsltproc's start and exit (2x subtracted)", v["start xsltproc"], "ms");
  PrintRow("  validation per xmllint --repeat", v["warm validation"], "ms");
  PrintRow("ours, CPU per preview", v["warm ours cpu"], "ms");
  PrintRow("anchor, CPU", v["warm anchor cpu"], "ms");
  PrintRow("CPU ratio", v["warm cpu ratio"], "");
  std::printf("  HTML: %.0f bytes, %s xsltproc's\n", Summary(v["html"]).median,
              same_html ? "the same as" : "DIFFERENT from");
  std::printf("  load average at the end %.1f\n", LoadAverage());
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
  f.identity = f.work / "identity.xsl";
  f.normalised = f.work / "anchor-normalised.xml";
  f.html = f.work / "anchor.html";
  const fs::path cache = f.work / "cache";
  fs::create_directories(cache);
  FillCache(f.testdata, cache);
  WriteFile(f.identity, IdentityStylesheetText("yes"));
  f.code_lists = CodeListParameters(f.testdata, cache);
  // Inherited by the children: the cache folder and an empty registry hive of their own.
  setenv("TMPDIR", cache.c_str(), 1);
  setenv("TARVZEF_REGISTRY_HKCU", (f.work / "HKCU.reg").c_str(), 1);

  const std::string real = ReadFile(f.testdata / "declarations/pcc3-6_case.xml");
  const Size sizes[] = {{"small", "PCC-3 (6)", 0}, {"100k", "PCC-3 (6), about 100 KB", 100000},
                        {"1m", "PCC-3 (6), about 1 MB", 1000000}};
  std::printf("render_bench: wizard previews (removal of empty elements, validation and transform), the cache\n"
              "filled beforehand, offline; the anchor: xsltproc, xmllint --schema and xsltproc with --nonet,\n"
              "the test data's catalog and %zu code lists given as paths\n",
              f.code_lists.size() / 3);
  int failures = 0;
  for (const Size& s : sizes) {
    if (("," + wanted + ",").find("," + s.key + ",") != std::string::npos) failures += RunSize(f, s, real, repetitions, warm);
  }
  std::error_code ec;
  fs::remove_all(f.work, ec);
  return failures == 0 ? 0 : 1;
}

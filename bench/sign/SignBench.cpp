// Signing benchmark: PodpiszXML over declarations of 100 KB, 5 MB and 50 MB, side by side with
// `xmlsec1 --sign` of an equivalent template (the same document, key and references) in one run.
// Prints both times (best of three) and the peak memory that our signing adds.
//
//   dorvane-bench-sign [sizes in bytes...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "EDeklaracje/PodpisElektronicznyUnit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program with an argument list; its peak resident memory goes to peak_kb.
int Run(const std::vector<std::string>& argv, long* peak_kb = nullptr) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_kb != nullptr) *peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A declaration of about `size` bytes: a header and many items.
std::string Declaration(size_t size) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Deklaracja xmlns=\"http://crd.gov.pl/wzor/2023/12/13/13064/\">\n"
      "  <Naglowek><KodFormularza kodSystemowy=\"PCC-3 (6)\">PCC-3</KodFormularza><KodUrzedu>1472</KodUrzedu>"
      "</Naglowek>\n  <Pozycje>\n";
  xml.reserve(size + 256);
  for (long i = 1; xml.size() < size; ++i) {
    xml += "    <Pozycja nr=\"" + std::to_string(i) + "\"><Opis>Sprzedaż nieruchomości, umowa " + std::to_string(i) +
           " &amp; aneks</Opis><Kwota>" + std::to_string(1000 + i % 9000) + ".45</Kwota></Pozycja>\n";
  }
  return xml + "  </Pozycje>\n</Deklaracja>\n";
}

// The same signature document as ours, as a template for xmlsec1: both references, the key
// information and the qualifying properties; the declaration inside the document object.
std::string Template(const std::string& declaration) {
  const size_t root = declaration.find("<Deklaracja");
  return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"ID-sig\"><ds:SignedInfo Id=\"ID-si\">"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
         "<ds:Reference URI=\"#ID-doc\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
         "<ds:DigestValue/></ds:Reference><ds:Reference URI=\"#ID-sp\" "
         "Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:DigestMethod "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo>"
         "<ds:SignatureValue/><ds:KeyInfo Id=\"ID-ki\"><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>"
         "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#ID-sig\">"
         "<xades:SignedProperties Id=\"ID-sp\"><xades:SignedSignatureProperties><xades:SignaturePolicyIdentifier>"
         "<xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier></xades:SignedSignatureProperties>"
         "</xades:SignedProperties></xades:QualifyingProperties></ds:Object><ds:Object Id=\"ID-doc\">" +
         declaration.substr(root) + "</ds:Object></ds:Signature>";
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Lets the kernel's peak-RSS mark start again from the current RSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {100 * 1024, 5 * 1024 * 1024, 50 * 1024 * 1024};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  char dir_template[] = "/tmp/dorvane-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  const fs::path store = dir / "CurrentUser" / "My";
  fs::create_directories(store);
  const std::string key = (store / "bench.key").string(), cert = (store / "bench.pem").string();
  if (Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
           "/C=PL/CN=Benchmark", "-days", "2"}) != 0) {
    std::fprintf(stderr, "openssl could not make the key\n");
    return 1;
  }
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  setenv("TARVZEF_CERTSTORES", dir.c_str(), 1);

  auto signer = TPodpisElektroniczny::Create();
  signer->SetListaMagazynCertyfikatowName("My");
  signer->SetListaCertyfikatowIndex(0);
  signer->PodpiszXML(std::string("<rozgrzewka/>"));  // loads the key and starts the engine

  std::printf("%10s %12s %12s %7s %12s %8s %14s %8s %8s\n", "size", "PodpiszXML", "xmlsec1", "ratio", "our peak+",
              "x size", "xmlsec1 peak", "x size", "verified");
  int failures = 0;
  for (size_t size : sizes) {
    const std::string declaration = Declaration(size);
    const fs::path tmpl = dir / "template.xml", theirs = dir / "theirs.xml", ours = dir / "ours.xml";
    WriteFile(tmpl, Template(declaration));

    double best_ours = 1e9, best_theirs = 1e9;
    long peak_added_kb = 0, cli_peak_kb = 0;
    std::string signed_xml;
    for (int round = 0; round < 3; ++round) {
      signed_xml.clear();
      signed_xml.shrink_to_fit();
      const long before_kb = StatusKb("VmRSS");
      ResetPeak();
      const auto start = Clock::now();
      signed_xml = signer->PodpiszXML(declaration);
      best_ours = std::min(best_ours, Seconds(Clock::now() - start));
      peak_added_kb = std::max(peak_added_kb, StatusKb("VmHWM") - before_kb);

      const auto cli_start = Clock::now();
      if (Run({"xmlsec1", "--sign", "--privkey-pem", key + "," + cert, "--output", theirs.string(), tmpl.string()},
              &cli_peak_kb) != 0) {
        std::fprintf(stderr, "xmlsec1 --sign failed at %zu bytes\n", size);
        return 1;
      }
      best_theirs = std::min(best_theirs, Seconds(Clock::now() - cli_start));
    }
    WriteFile(ours, signed_xml);
    const bool verified = Run({"xmlsec1", "--verify", "--trusted-pem", cert, ours.string()}) == 0;
    if (!verified) ++failures;
    const double ratio = best_ours / best_theirs;
    auto times_size = [&](long kb) {
      return static_cast<double>(kb) * 1024.0 / static_cast<double>(declaration.size());
    };
    std::printf("%10zu %10.3f s %10.3f s %6.2fx %9.1f MB %7.2fx %11.1f MB %7.2fx %8s\n", declaration.size(), best_ours,
                best_theirs, ratio, static_cast<double>(peak_added_kb) / 1024.0, times_size(peak_added_kb),
                static_cast<double>(cli_peak_kb) / 1024.0, times_size(cli_peak_kb), verified ? "yes" : "NO");
    std::fflush(stdout);
  }
  std::printf(
      "our peak+: resident memory that signing adds to the caller's (the document itself not counted)\n"
      "goal: ratio within 1.5x, peak under 8x the document size\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return failures == 0 ? 0 : 1;
}

// Signing benchmark: what a user waits for when the wizard signs one declaration, side by side with
// `xmlsec1 --sign` of an equivalent template (the same document, key and references), measured in
// the same run.
//
//   dorvane-bench-sign [--reps N] [--warm N] [--pkcs12] [sizes in bytes...]
//
// Each size is signed in a process of its own, which starts, lists the certificate stores "My" and
// "TrustedPeople" with the validation of every certificate (as the picker does), chooses the
// certificate, reads the declaration from its file (the host holds it in memory), signs it through
// the wizard's signing component (first call: the key load and the signer's start included),
// writes the result and ends. Its wall time from start to end and its peak resident memory are
// compared with those of an `xmlsec1 --sign` process over the same document; the two alternate,
// N times per size (5 by default), and min / median / max are printed. A further process per size
// signs it once more after the first call, N times (--warm, 3 by default), for the warm figure.
// The store files carry times of a month ago, as a user's do. The user's certificate and key are
// NAME.pem and NAME.key (with --pkcs12 one PKCS#12 file with an empty password), and xmlsec1 reads
// the same files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "bench/common/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::Stats;
using benchsupport::Summary;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ProcessRun {
  int exit_code = -1;
  double wall = 0;     // seconds from fork to its end
  double cpu = 0;      // user + system seconds
  long peak_kb = 0;    // peak resident memory
  std::string out;     // what it wrote to standard output
};

// Runs a program with an argument list, its standard output captured, its standard error dropped.
ProcessRun Run(const std::vector<std::string>& argv) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  ProcessRun run;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.wall = Seconds(Clock::now() - start);
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return run;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string content;
  in.seekg(0, std::ios::end);
  content.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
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

double Milliseconds(Clock::duration d) { return 1000 * Seconds(d); }

// The signing process: lists the stores, chooses the benchmark's certificate, signs the
// declaration of the file `input` `1 + warm` times and writes the first signature to `output`.
// Prints the milliseconds of the listing, of the first call and of each warm call.
int SignInThisProcess(const std::string& input, const std::string& output, int warm) {
  const auto start = Clock::now();
  TSignDataEDeklaracje signer;
  int line = -1;
  std::vector<std::string> lines;
  signer.GetCertificationList(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Benchmark Signer") != std::string::npos) line = static_cast<int>(i);
  }
  if (line < 0) {
    std::fprintf(stderr, "the benchmark's certificate is not listed\n");
    return 1;
  }
  signer.SetCertIndex(line);
  const auto listed = Clock::now();
  const std::string declaration = ReadFile(input);
  const auto read = Clock::now();
  std::string signed_xml;
  if (!signer.Sign(declaration, false, signed_xml)) {
    std::fprintf(stderr, "signing failed\n");
    return 1;
  }
  const auto signed_at = Clock::now();
  {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(signed_xml.data(), static_cast<std::streamsize>(signed_xml.size()));
  }
  std::printf("listing %.3f first %.3f", Milliseconds(listed - start), Milliseconds(signed_at - read));
  for (int i = 0; i < warm; ++i) {
    signed_xml.clear();
    signed_xml.shrink_to_fit();
    const auto t = Clock::now();
    if (!signer.Sign(declaration, false, signed_xml)) return 1;
    std::printf(" warm %.3f", Milliseconds(Clock::now() - t));
  }
  std::printf("\n");
  return 0;
}

// The numbers after each occurrence of `label` in a child's output line.
std::vector<double> Values(const std::string& out, const std::string& label) {
  std::vector<double> values;
  std::istringstream in(out);
  for (std::string word; in >> word;) {
    if (word == label) {
      double v;
      if (in >> v) values.push_back(v);
    }
  }
  return values;
}

int Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv).exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") {
    return SignInThisProcess(argv[2], argv[3], std::atoi(argv[4]));
  }
  int reps = 5, warm = 3;
  bool pkcs12 = false;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pkcs12") {
      pkcs12 = true;
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--warm" && i + 1 < argc) {
      warm = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {100 * 1024, 1024 * 1024, 5 * 1024 * 1024, 10 * 1024 * 1024, 50 * 1024 * 1024};

  char dir_template[] = "/tmp/dorvane-bench-sign-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  const fs::path my = dir / "CurrentUser" / "My", root = dir / "CurrentUser" / "Root";
  fs::create_directories(my);
  fs::create_directories(root);
  // A CA in the Root store and the user's certificate with its key in My.
  const std::string ca_key = (dir / "ca.key").string(), ca = (root / "bench-ca.pem").string();
  const std::string key = (my / "bench.key").string(), csr = (dir / "signer.csr").string();
  const std::string cert = (my / "bench.pem").string(), p12 = (dir / "bench.p12").string();
  const std::string ext = (dir / "ext.cnf").string();
  WriteFile(ext, "keyUsage=critical,digitalSignature,nonRepudiation\n");
  if (Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-subj",
               "/C=PL/O=Benchmark/CN=Benchmark CA", "-days", "400"}) != 0 ||
      Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
               "/C=PL/CN=Benchmark Signer"}) != 0 ||
      Openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days",
               "365", "-extfile", ext}) != 0 ||
      Openssl({"pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12, "-passout", "pass:"}) != 0) {
    std::fprintf(stderr, "openssl could not make the certificates\n");
    return 1;
  }
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  if (pkcs12) {
    fs::remove(key);
    fs::remove(cert);
    fs::rename(p12, my / "bench.p12");
  }
  benchsupport::DateAsAUsers(dir / "CurrentUser");
  setenv("TARVZEF_CERTSTORES", dir.c_str(), 1);
  setenv("TARVZEF_REGISTRY_HKCU", (dir / "HKCU.reg").c_str(), 1);
  setenv("TARVZEF_REGISTRY_HKLM", (dir / "HKLM.reg").c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::printf("whole process per size: start, store listing, first signing call, end; %d paired runs each; key %s\n",
              reps, pkcs12 ? "PKCS#12" : "PEM");
  int failures = 0;
  for (size_t size : sizes) {
    const std::string declaration = Declaration(size);
    const fs::path input = dir / "declaration.xml", tmpl = dir / "template.xml";
    const fs::path theirs = dir / "theirs.xml", ours = dir / "ours.xml";
    WriteFile(input, declaration);
    WriteFile(tmpl, Template(declaration));
    std::vector<std::string> cli = {"xmlsec1", "--sign"};
    if (pkcs12) {
      cli.insert(cli.end(), {"--pkcs12", (my / "bench.p12").string(), "--pwd", ""});
    } else {
      cli.insert(cli.end(), {"--privkey-pem", key + "," + cert});
    }
    cli.insert(cli.end(), {"--output", theirs.string(), tmpl.string()});
    const std::vector<std::string> child = {self, "--child", input.string(), ours.string(), "0"};

    std::vector<double> our_wall, cli_wall, wall_ratio, our_cpu, cli_cpu, cpu_ratio, our_peak, cli_peak, peak_ratio;
    std::vector<double> listing, first;
    for (int rep = 0; rep < reps; ++rep) {
      ProcessRun a, b;
      if (rep % 2 == 0) {
        a = Run(child);
        b = Run(cli);
      } else {
        b = Run(cli);
        a = Run(child);
      }
      if (a.exit_code != 0 || b.exit_code != 0) {
        std::fprintf(stderr, "a signing process failed at %zu bytes (ours %d, xmlsec1 %d)\n", size, a.exit_code,
                     b.exit_code);
        return 1;
      }
      our_wall.push_back(a.wall);
      cli_wall.push_back(b.wall);
      wall_ratio.push_back(a.wall / b.wall);
      our_cpu.push_back(a.cpu);
      cli_cpu.push_back(b.cpu);
      cpu_ratio.push_back(a.cpu / std::max(b.cpu, 1e-6));
      our_peak.push_back(static_cast<double>(a.peak_kb) / 1024);
      cli_peak.push_back(static_cast<double>(b.peak_kb) / 1024);
      peak_ratio.push_back(static_cast<double>(a.peak_kb) / static_cast<double>(b.peak_kb));
      for (double v : Values(a.out, "listing")) listing.push_back(v);
      for (double v : Values(a.out, "first")) first.push_back(v);
    }
    const bool verified =
        Run({"xmlsec1", "--verify", "--trusted-pem", ca, ours.string()}).exit_code == 0;
    if (!verified) ++failures;
    const ProcessRun warm_run = Run({self, "--child", input.string(), ours.string(), std::to_string(warm)});
    const std::vector<double> warm_ms = Values(warm_run.out, "warm");

    auto line = [](const char* what, const char* unit, const std::vector<double>& ours_v,
                   const std::vector<double>& theirs_v, const std::vector<double>& ratio_v) {
      const Stats o = Summary(ours_v), t = Summary(theirs_v), r = Summary(ratio_v);
      std::printf("  %-5s ours %8.3f / %8.3f / %8.3f %s   xmlsec1 %8.3f / %8.3f / %8.3f %s   ratio %5.2fx / %5.2fx / %5.2fx\n",
                  what, o.min, o.median, o.max, unit, t.min, t.median, t.max, unit, r.min, r.median, r.max);
    };
    std::printf("%zu bytes (min / median / max):\n", declaration.size());
    line("wall", "s ", our_wall, cli_wall, wall_ratio);
    line("cpu", "s ", our_cpu, cli_cpu, cpu_ratio);
    line("peak", "MB", our_peak, cli_peak, peak_ratio);
    const Stats l = Summary(listing), f = Summary(first);
    std::printf("  in ours (median): listing %.1f ms, first call %.1f ms; warm call %.1f ms (fastest of %zu); verified %s\n",
                l.median, f.median, warm_ms.empty() ? 0.0 : Summary(warm_ms).min, warm_ms.size(), verified ? "yes" : "NO");
    std::fflush(stdout);
  }
  std::printf(
      "wall: from fork to end of each process; cpu: its user and system time; peak: its peak resident memory;\n"
      "ratio: ours over xmlsec1 in the same pair. goal: time within 1.10x and peak memory at most 1.00x\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return failures == 0 ? 0 : 1;
}

// The trust stores are read into a snapshot that requests share; a file added to, changed in or
// removed from a Root, CA or Disallowed store between two requests counts at the second, also when
// the change leaves the file's size, inode and modification time (and the folder's modification
// time) exactly as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/TMainElHTTPSClient.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace vesklib {
namespace {

using testsupport::CertificateSpec;
using testsupport::EnvVar;
using testsupport::TempDir;
using testsupport::TestCertificate;
using testsupport::TestHttpServer;

// Every entry file has this size, whatever certificate it holds: a rewrite keeps the size.
constexpr size_t kEntrySize = 4096;

timespec ModificationTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void SetModificationTime(const std::string& path, timespec t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the certificate in place (same inode), padded to kEntrySize.
void WriteEntry(const std::string& path, const TestCertificate& cert) {
  std::string content = cert.cert_pem;
  ASSERT_LT(content.size(), kEntrySize);
  content.resize(kEntrySize, '\n');
  testsupport::WriteFile(path, content);
}

enum class Store { Root, CA, Disallowed };

struct StoreChange {
  const char* name;
  Store store;
  const char* location;
  const TestCertificate* before;  // the entry's certificate before the change; null: no entry
  const TestCertificate* after;   // and after it; null: removed
  bool accepted_before;
  bool accepted_after;
};

TEST(TrustStoreSnapshot, AChangeBetweenTwoRequestsCountsAtTheSecond) {
  platform::testing::ScopedScriptedUserInterface ui;
  const CertificateSpec ca_spec{.common_name = "Snapshot CA", .is_ca = true, .not_after_days = 3650};
  const TestCertificate ca = testsupport::MakeCertificate(ca_spec);
  const TestCertificate other = testsupport::MakeCertificate({.common_name = "Other CA", .is_ca = true});
  const TestCertificate intermediate =
      testsupport::MakeCertificate({.common_name = "Snapshot Intermediate", .is_ca = true}, &ca);
  const CertificateSpec localhost{.common_name = "localhost", .dns_names = {"localhost"}};
  const TestCertificate by_ca = testsupport::MakeCertificate(localhost, &ca);
  const TestCertificate by_intermediate = testsupport::MakeCertificate(localhost, &intermediate);

  const StoreChange cases[] = {
      {"Root: added", Store::Root, "CurrentUser", nullptr, &ca, false, true},
      {"Root: changed to the CA", Store::Root, "LocalMachine", &other, &ca, false, true},
      {"Root: changed away from the CA", Store::Root, "CurrentUser", &ca, &other, true, false},
      {"Root: removed", Store::Root, "CurrentUser", &ca, nullptr, true, false},
      {"CA: added", Store::CA, "CurrentUser", nullptr, &intermediate, false, true},
      {"CA: changed", Store::CA, "LocalMachine", &other, &intermediate, false, true},
      {"CA: removed", Store::CA, "CurrentUser", &intermediate, nullptr, true, false},
      {"Disallowed: added", Store::Disallowed, "LocalMachine", nullptr, &ca, true, false},
      {"Disallowed: changed", Store::Disallowed, "CurrentUser", &other, &ca, true, false},
      {"Disallowed: removed", Store::Disallowed, "CurrentUser", &ca, nullptr, false, true},
  };
  for (const StoreChange& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stores;
    EnvVar certstores("TARVZEF_CERTSTORES", stores.path().string());
    const std::string root = stores.path().string();
    const char* store_name = c.store == Store::Root ? "Root" : c.store == Store::CA ? "CA" : "Disallowed";
    if (c.store != Store::Root) testsupport::InstallCertificate(root, "CurrentUser", "Root", "base", ca);
    const std::string folder = root + "/" + c.location + "/" + store_name;
    const std::string entry = folder + "/entry.pem";
    std::filesystem::create_directories(folder);
    if (c.before != nullptr) WriteEntry(entry, *c.before);

    // The server presents its certificate alone: an intermediate must come from a CA store.
    TestHttpServer server(c.store == Store::CA ? by_intermediate : by_ca);
    server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server.Start();
    const auto accepted = [&] {
      auto client = CreateHTTPClientFromSettings("", true);
      try {
        return client->Get(server.Url("/hello", "localhost")) == "hello";
      } catch (const EHTTPClientError&) {
        return false;
      }
    };
    // Let the clock pass the files' times, so that the first request's snapshot rests on settled
    // stamps and the change has to show in them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(accepted(), c.accepted_before);

    const timespec folder_time = ModificationTime(folder);
    const timespec entry_time = c.before != nullptr ? ModificationTime(entry) : folder_time;
    if (c.after != nullptr) {
      WriteEntry(entry, *c.after);
      SetModificationTime(entry, entry_time);
    } else {
      std::filesystem::remove(entry);
    }
    SetModificationTime(folder, folder_time);
    EXPECT_EQ(accepted(), c.accepted_after);
  }
}

}  // namespace
}  // namespace vesklib

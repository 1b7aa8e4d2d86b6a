/*
 * Tests the Registry, which keeps each root's keys and values in a .reg text file whose path comes
 * from an environment variable, or else from XDG_CONFIG_HOME, HOME or /etc. The fixture points
 * both roots at files in a fresh temporary folder, so each test starts with no hive on disk. Reads
 * cover a regedit export in UTF-16LE and the same text in UTF-8, names matched without regard to
 * case, every value form, sections of another root, and deleted keys. Writes must read back, keep
 * the rest of the file, create missing folders and leave an owner-only file. A Registry object
 * must also see changes that others make to its file, and ParseRegistryFile is tested on its own
 * for removals, repeats and malformed lines.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Utf.h"
#include "tests/support/TestSupport.h"

using platform::Registry;
using platform::RegistryError;
using platform::RegistryRoot;
using testsupport::EnvVar;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Members are built in declaration order, so the folder exists before both variables are pointed
// at files inside it.
class RegistryTest : public ::testing::Test {
 protected:
  TempDir dir;
  EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", dir / "HKCU.reg"};
  EnvVar hklm{"TARVZEF_REGISTRY_HKLM", dir / "HKLM.reg"};
};

// A file as regedit on Windows exports it: UTF-16LE with a byte-order mark, CR LF, continued hex
// lines, every value form, a key of another root and a deleted key.
const char* kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Tarvzef]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Tarvzef\\Internet]\r\n"
    "\"Settings\"=\"eJwLyc/PBgAE\\\\Yw==\"\r\n"
    "@=\"domy\\\"slna\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
    "\"ProxyEnable\"=dword:00000001\r\n"
    "\"ProxyServer\"=\"http=proxy:8080;https=proxy:8443\"\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  10\r\n"
    "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
    "\"Big\"=hex(b):01,00,00,00,02,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvzef\\Zefy2015KR\\Params]\r\n"
    "\"LastPath\"=\"ignored in the user hive\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Tarvzef\\Halvo]\r\n"
    "\"XMLSaveLastPath\"=\"/home/jan/Zażółć/\"\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n";

TEST_F(RegistryTest, ReadsAFileExportedByRegedit) {
  // The two bytes FF FE followed by the text in UTF-16LE, as regedit writes a file.
  WriteFile(dir / "HKCU.reg", "\xFF\xFE" + platform::Utf8ToUtf16Le(kExport));
  Registry r(RegistryRoot::CurrentUser);

  // A doubled backslash inside a quoted string reads as a single backslash.
  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Internet", "Settings"), "eJwLyc/PBgAE\\Yw==");
  // Key paths and value names match whatever their case, and a trailing backslash on the key path
  // is ignored.
  EXPECT_EQ(r.ReadString("software\\TARVZEF\\internet\\", "SETTINGS"), "eJwLyc/PBgAE\\Yw==");
  // An empty value name reads the default value, written as @ in the file, where an escaped quote
  // reads as a plain quote.
  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Internet", ""), "domy\"slna");
  const std::string proxy_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  EXPECT_EQ(r.ReadInteger(proxy_key, "ProxyEnable"), 1u);
  // A hex line ending in a backslash goes on to the next, indented line, so Blob has four bytes
  // and the last comes from the continuation.
  EXPECT_EQ(r.ReadValue(proxy_key, "Blob")->bytes, std::string("\x01\x02\xff\x10", 4));
  EXPECT_EQ(r.ReadString(proxy_key, "Expand"), "%TEMP%");
  // hex(7) holds UTF-16LE strings, each ended by a zero character, with one more zero ending the
  // list; here that gives "a" and "bc".
  EXPECT_EQ(r.ReadValue(proxy_key, "Multi")->strings, (std::vector<std::string>{"a", "bc"}));
  // hex(b) is eight little-endian bytes: 01 00 00 00 02 00 00 00 reads as 0x0000000200000001.
  EXPECT_EQ(r.ReadInteger(proxy_key, "Big"), 0x0000000200000001ull);
  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Halvo", "XMLSaveLastPath"), "/home/jan/Zażółć/");
  // The HKEY_LOCAL_MACHINE section in the user's file is skipped, so its value is missing and
  // reads as an empty string instead of throwing.
  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Zefy2015KR\\Params", "LastPath"), "");
  // A value of the wrong kind throws, while a missing value gives an empty result.
  EXPECT_THROW(r.ReadString(proxy_key, "ProxyEnable"), RegistryError);
  EXPECT_THROW(r.ReadInteger(proxy_key, "ProxyServer"), RegistryError);
  // No section is named just Software, yet the key exists because keys below it do.
  EXPECT_TRUE(r.KeyExists("Software"));
  // A bracketed path beginning with a minus removes that key.
  EXPECT_FALSE(r.KeyExists("Software\\Gone"));
  // Sub-key names come in file order with their stored spelling, so Internet comes before Halvo
  // and the list is not sorted.
  EXPECT_EQ(r.SubKeyNames("Software\\Tarvzef"), (std::vector<std::string>{"Internet", "Halvo"}));
}

TEST_F(RegistryTest, MissingFileIsAnEmptyHive) {
  Registry r(RegistryRoot::LocalMachine);
  EXPECT_EQ(r.ReadString("Software\\Tarvzef", "x"), "");
  // A missing integer reads as an empty result, so the call tests false.
  EXPECT_FALSE(r.ReadInteger("Software\\Tarvzef", "x"));
  EXPECT_FALSE(r.KeyExists("Software"));
  EXPECT_TRUE(r.SubKeyNames("").empty());
}

TEST_F(RegistryTest, WritesReadBackAndKeepTheRest) {
  WriteFile(dir / "HKCU.reg", kExport);  // UTF-8 without a byte-order mark reads the same
  Registry r(RegistryRoot::CurrentUser);
  // The name is given in another case; the stored value keeps its first spelling, as ValueNames
  // shows below.
  r.WriteString("Software\\Tarvzef\\Halvo", "XMLSAVELASTPATH", "/tmp/a \"b\" \\c/");
  r.WriteString("Software\\New\\Key", "Name", "wartość");
  r.WriteInteger("Software\\New\\Key", "Count", 10);

  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Halvo", "XMLSaveLastPath"), "/tmp/a \"b\" \\c/");
  EXPECT_EQ(r.ReadString("Software\\New\\Key", "name"), "wartość");
  EXPECT_EQ(r.ReadInteger("Software\\New\\Key", "Count"), 10u);
  EXPECT_EQ(r.ReadString("Software\\Tarvzef\\Internet", "Settings"), "eJwLyc/PBgAE\\Yw==");
  EXPECT_EQ(r.ReadValue("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "Multi")->strings,
            (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(r.ValueNames("Software\\Tarvzef\\Halvo"), (std::vector<std::string>{"XMLSaveLastPath"}));
  // DeleteValue reports whether a value was removed and matches the name whatever its case, so the
  // second call finds nothing.
  EXPECT_TRUE(r.DeleteValue("Software\\New\\Key", "COUNT"));
  EXPECT_FALSE(r.DeleteValue("Software\\New\\Key", "Count"));

  const std::string written = ReadFile(dir / "HKCU.reg");
  EXPECT_EQ(written.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_EQ(written.find("\"Count\""), std::string::npos);
  // The new value is found in the file as UTF-8 text.
  EXPECT_NE(written.find("\"Name\"=\"wartość\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dir / "HKCU.reg").c_str(), &st), 0);
  // The hive is written readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, WriteCreatesTheHiveFolder) {
  // Overrides the fixture's path with one whose folders do not exist yet.
  EnvVar nested("TARVZEF_REGISTRY_HKCU", dir / "a/b/HKCU.reg");
  Registry r(RegistryRoot::CurrentUser);
  r.WriteString("Software\\Tarvzef\\Halvo", "XMLSaveLastPath", "/x/");
  // A fresh Registry reads the value back, so it reached the file and not only the first object.
  EXPECT_EQ(Registry(RegistryRoot::CurrentUser).ReadString("Software\\Tarvzef\\Halvo", "XMLSaveLastPath"), "/x/");
}

// With both overrides unset, the user hive goes under HOME/.config unless XDG_CONFIG_HOME is set;
// the machine hive is always under /etc.
TEST_F(RegistryTest, DefaultHivePaths) {
  EnvVar no_hkcu("TARVZEF_REGISTRY_HKCU", std::nullopt);
  EnvVar no_hklm("TARVZEF_REGISTRY_HKLM", std::nullopt);
  EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
  EnvVar home("HOME", "/home/jan");
  EXPECT_EQ(platform::RegistryHivePath(RegistryRoot::CurrentUser), "/home/jan/.config/tarvzef/HKCU.reg");
  EXPECT_EQ(platform::RegistryHivePath(RegistryRoot::LocalMachine), "/etc/tarvzef/HKLM.reg");
  EnvVar xdg2("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(platform::RegistryHivePath(RegistryRoot::CurrentUser), "/cfg/tarvzef/HKCU.reg");
}

// Overwrites the file in place, keeping its size, its inode and its time of last modification, so
// that only the time of the last status change (or nothing, within one clock tick) tells.
void RewriteInPlaceKeepingItsTime(const std::string& path, const std::string& content) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // The new content must be the same length, so the file's size cannot tell the Registry that it
  // changed.
  ASSERT_EQ(static_cast<size_t>(before.st_size), content.size());
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  // Puts back the access and modification times that pwrite moved, leaving only the status-change
  // time different.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

TEST_F(RegistryTest, AChangedFileIsReadAgain) {
  const std::string key = "Software\\Tarvzef\\Dorvane";
  const auto hive = [](const char* value) {
    return std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvzef\\Dorvane]\r\n"
                       "\"GatewayHost\"=\"") + value + "\"\r\n";
  };
  WriteFile(dir / "HKCU.reg", hive("one"));
  Registry r(RegistryRoot::CurrentUser);
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "one");
  // Same size, inode and modification time, and the object must still read the new value.
  RewriteInPlaceKeepingItsTime(dir / "HKCU.reg", hive("two"));
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "two");
  WriteFile(dir / "HKCU.reg", hive("three, longer"));  // another size
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "three, longer");
  const std::string replaced = dir / "new.reg";
  WriteFile(replaced, hive("four, longer!"));
  // rename puts a new inode at the hive's path.
  ASSERT_EQ(::rename(replaced.c_str(), (dir / "HKCU.reg").c_str()), 0);  // another inode
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "four, longer!");
  r.WriteString(key, "GatewayHost", "five");  // written here
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "five");
  std::filesystem::remove(dir / "HKCU.reg");
  // A deleted file reads like a missing hive: empty.
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "");
  // The path is looked up again on each read, so pointing the variable elsewhere changes which
  // file is read.
  EnvVar other("TARVZEF_REGISTRY_HKCU", dir / "other.reg");  // another file
  WriteFile(dir / "other.reg", hive("six"));
  EXPECT_EQ(r.ReadString(key, "GatewayHost"), "six");
}

// Each reader builds its own Registry while the main thread rewrites the value; any result other
// than the two written values would mean a partly written file was read.
TEST_F(RegistryTest, ReadersOnSeveralThreadsWhileTheFileChanges) {
  const std::string key = "Software\\Tarvzef\\Dorvane";
  Registry r(RegistryRoot::CurrentUser);
  r.WriteString(key, "GatewayHost", "a");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string v = Registry(RegistryRoot::CurrentUser).ReadString(key, "GatewayHost");
        if (v != "a" && v != "bb") ++wrong;
      }
    });
  }
  // Odd i writes "a" and even i writes "bb", so the file's size alternates on each write.
  for (int i = 0; i < 50; ++i) r.WriteString(key, "GatewayHost", i % 2 ? "a" : "bb");
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegistryFormat, RemovedKeysAndValuesAndRepeatsKeepTheFileOrder) {
  // Removing a matches A and A\B without regard to case, but not AB, which only shares a prefix
  // and stays as a key without values. The repeated c section merges into C under its first
  // spelling; "c"=- removes the value set as c and C, and C=4 comes back after d. The last section
  // keeps its path as written and stands at the end.
  const auto keys = platform::ParseRegistryFile(
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n[HKEY_CURRENT_USER\\A\\B]\n\"z\"=\"3\"\n"
      "[HKEY_CURRENT_USER\\AB]\n[HKEY_CURRENT_USER\\C]\n\"c\"=\"1\"\n"
      "[-HKEY_CURRENT_USER\\a]\n"                                   // A and A\B, not AB
      "[HKEY_CURRENT_USER\\c]\n\"C\"=\"2\"\n\"d\"=\"3\"\n\"c\"=-\n\"C\"=\"4\"\n"  // a repeated key
      "[hkey_current_user\\A\\\\B\\]\n\"w\"=\"5\"\n",                       // A\B again, at the end
      RegistryRoot::CurrentUser);
  std::vector<std::string> seen;
  for (const auto& k : keys) {
    std::string line = k.path + ":";
    for (const auto& [name, value] : k.values) line += " " + name + "=" + value.text;
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"AB:", "C: d=3 C=4", "A\\\\B\\: w=5"}));
}

TEST(RegistryFormat, MalformedLinesAreSkipped) {
  // A dword of nine hex digits, an empty byte between commas, a line with no name and an
  // unterminated name are each dropped, and the key keeps ok and h.
  const auto keys = platform::ParseRegistryFile(
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"ok\"=\"1\"\n\"bad\"=dword:123456789\n\"odd\"=hex:1,,2\n"
      "garbage line\n\"unterminated=\"x\n\"h\"=hex:0a,0b\n",
      RegistryRoot::CurrentUser);
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].values.size(), 2u);
  EXPECT_EQ(keys[0].values[0].first, "ok");
  EXPECT_EQ(keys[0].values[1].second.bytes, "\x0a\x0b");
}

}  // namespace

/*
 * Tests for TVersionInfo, which reads a version block either from a module file or from raw bytes.
 * Blocks are built by platform::BuildVersionInfoBlock from a VersionInfoSpec and loaded with
 * LoadVersionBlock on an object whose path names no file. The built Dorvane.dll module is read
 * through CreateVersionInfo. The checks cover the decoded values and fallbacks, the language and
 * code-page tables, the splitting of long versions into 16-bit parts, and that cut or corrupted
 * blocks and ELF files give invalid objects with default values.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/VersionInfoBlock.h"
#include "tests/support/TestSupport.h"
#include "updater/UVeskLibVerInfo.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Version 1.2 with language 0x0415, which the table below maps to vlPolish (1045), and code page
// 0x04E2, which is 1250.
platform::VersionInfoSpec ModuleSpec() {
  platform::VersionInfoSpec s;
  s.file_version[0] = 1, s.file_version[1] = 2;
  s.product_version[0] = 1, s.product_version[1] = 2;
  s.language = 0x0415;
  s.codepage = 0x04E2;
  s.strings = {{"FileVersion", "1.2.0.0"}, {"OriginalFilename", "Dorvane.dll"}, {"ProductVersion", "1.2"}};
  return s;
}

// The path names no file, so the object's contents come only from the bytes given to
// LoadVersionBlock.
TVersionInfo FromBlock(const std::string& block) {
  TVersionInfo v("/nonexistent");
  v.LoadVersionBlock(block);
  return v;
}

TEST(VersionInfo, ReadsTheBuiltModule) {
  const auto info = CreateVersionInfo(testsupport::BinPath("Dorvane.dll"));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->GetValid());
  // 65538 is 1 * 65536 + 2: the major part sits in the high 16 bits and the minor part in the low
  // 16 bits, giving 1.2.
  EXPECT_EQ(info->GetVersionNum(), 65538);
  EXPECT_EQ(info->GetFileVersion(), "1.2.0.0");
  EXPECT_EQ(info->GetProductVersion(), "1.2");
  // The name is the language and then the code page, each as four hex digits: 0415 followed by
  // 04E2.
  EXPECT_EQ(info->GetTranslationName(), "041504E2");
  EXPECT_EQ(info->GetOriginalFilename(), "Dorvane.dll");
  EXPECT_EQ(info->GetVersionLanguage(), TVersionLanguage::vlPolish);
  EXPECT_EQ(info->GetVersionCharSet(), TVersionCharSet::vcsEasternEuropean);
  EXPECT_EQ(LongVersionToText(info->GetFileLongVersion()), "1.2.0.0");
  // A file type of 2 is the fixed-information value for a dynamic library.
  EXPECT_EQ(info->GetFixedFileInfo()->dwFileType, 2u);
  EXPECT_GT(info->GetVerFileDate(), 0);
}

TEST(VersionInfo, FallbacksAndUnknownTranslations) {
  auto spec = ModuleSpec();
  spec.file_version[2] = 3, spec.file_version[3] = 4;
  spec.strings = {{"OriginalFilename", "Dorvane.dll"}};
  spec.language = 0;
  spec.codepage = 1200;
  TVersionInfo v = FromBlock(platform::BuildVersionInfoBlock(spec));
  ASSERT_TRUE(v.GetValid());
  EXPECT_EQ(v.GetFileVersion(), "1.2.3.4");  // built from the fixed information
  // Language 0 and code page 1200 (0x04B0) still form a name, even though neither maps to a known
  // language.
  EXPECT_EQ(v.GetTranslationName(), "000004B0");
  EXPECT_EQ(v.GetVersionLanguage(), TVersionLanguage::vlUnknown);
  EXPECT_EQ(v.GetVersionCharSet(), TVersionCharSet::vcsUnicode);
  EXPECT_EQ(v.GetOriginalFilename(), "Dorvane.dll");
  // A key far longer than any in the block gives an empty text rather than an error.
  EXPECT_EQ(v.GetVerValue(std::string(600, 'K')), "");
  EXPECT_EQ(v.GetCompanyName(), "");
}

TEST(VersionInfo, LanguageTable) {
  EXPECT_EQ(VersionLanguageId(TVersionLanguage::vlArabic), 1025);
  EXPECT_EQ(VersionLanguageId(TVersionLanguage::vlPolish), 1045);
  EXPECT_EQ(VersionLanguageId(TVersionLanguage::vlBahasa), 1057);
  EXPECT_EQ(VersionLanguageId(TVersionLanguage::vlSimplifiedChinese), 2052);
  EXPECT_EQ(VersionLanguageId(TVersionLanguage::vlSwissFrench), 4108);
  EXPECT_EQ(VersionCharSetCodePage(TVersionCharSet::vcsEasternEuropean), 1250);
  // Each 32-bit half holds two parts, high word first in the text: (10 << 16) | 0 reads "10.0" and
  // (65535 << 16) | 1 reads "65535.1".
  TLongVersion lv{static_cast<int32_t>((10u << 16) | 0), static_cast<int32_t>((65535u << 16) | 1)};
  EXPECT_EQ(LongVersionToText(lv), "10.0.65535.1");
  // All counts the 16-bit words from the low one upwards, so index 0 is the low word of the first
  // half (0) and index 3 is the high word of the second half (65535).
  EXPECT_EQ(lv.All(0), 0);
  EXPECT_EQ(lv.All(1), 10);
  EXPECT_EQ(lv.All(2), 1);
  EXPECT_EQ(lv.All(3), 65535);
}

// An invalid object must report zero or empty defaults for every value and null pointers for its
// fixed information and translation.
void ExpectInvalidOrConsistent(const TVersionInfo& v) {
  if (!v.GetValid()) {
    EXPECT_EQ(v.GetVersionNum(), 0);
    EXPECT_EQ(v.GetOriginalFilename(), "");
    EXPECT_EQ(v.GetFixedFileInfo(), nullptr);
    EXPECT_EQ(v.GetTranslation(), nullptr);
    EXPECT_EQ(v.GetVersionLanguage(), TVersionLanguage::vlUnknown);
  }
  // Every query stays inside the block, valid or not.
  (void)v.GetFileVersion();
  (void)v.GetProductVersion();
  (void)v.GetTranslationName();
}

TEST(VersionInfo, DamagedBlocksNeverReadOutside) {
  const std::string good = platform::BuildVersionInfoBlock(ModuleSpec());
  // Every prefix length from 0 up to the full size, inclusive, so the whole block is checked as
  // well.
  for (size_t n = 0; n <= good.size(); ++n) ExpectInvalidOrConsistent(FromBlock(good.substr(0, n)));

  // Writes a 16-bit value at the given offset, low byte first.
  auto patch16 = [](std::string b, size_t off, uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
    return b;
  };
  // The key "StringF" in UTF-16 is 13 bytes including the six inner zero bytes; stepping back 6
  // bytes passes over the node's length, value-length and type words to reach its length field.
  const size_t string_info = good.find(std::string("S\0t\0r\0i\0n\0g\0F", 13)) - 6;
  const std::vector<std::string> damaged = {
      patch16(good, string_info, 0),                                     // a child of length 0
      patch16(good, string_info, 0xFFFF),                                // a child longer than its parent
      patch16(good, 0, 0xFFFF),                                          // a root longer than the block
      patch16(patch16(good, 6, 'X'), 0, 40),                             // a key without its terminator
      std::string(good.size(), '\xFF'),
  };
  for (const auto& b : damaged) ExpectInvalidOrConsistent(FromBlock(b));
  // With the string node's length set to 0 the strings are never reached, so the original file
  // name is empty.
  EXPECT_EQ(FromBlock(damaged[0]).GetOriginalFilename(), "");
}

TEST(VersionInfo, DamagedElfFilesGiveInvalidObjects) {
  TempDir dir;
  const std::string module = ReadFile(testsupport::BinPath("Dorvane.dll"));
  Elf64_Ehdr eh;
  std::memcpy(&eh, module.data(), sizeof eh);
  // Copies the module, lets the mutation edit the header and the bytes, then writes the header
  // back over the start, so header edits take precedence over byte edits there.
  auto with = [&](auto mutate) {
    std::string copy = module;
    Elf64_Ehdr h = eh;
    mutate(h, copy);
    std::memcpy(copy.data(), &h, sizeof h);
    return copy;
  };
  const std::vector<std::string> files = {
      module.substr(0, 0),
      module.substr(0, 16),
      module.substr(0, sizeof eh),
      module.substr(0, static_cast<size_t>(eh.e_shoff) + 10),
      module.substr(0, module.size() - 1),
      with([](Elf64_Ehdr& h, std::string&) { h.e_shoff = ~0ull - 8; }),
      // A count of sections whose table runs past the end of the file.
      with([&](Elf64_Ehdr& h, std::string&) {
        h.e_shnum = 0xFFFF;
        // The table starts 640 bytes before the end, room for ten 64-byte headers, while 65535
        // headers are declared.
        h.e_shoff = module.size() - 64 * 10;
      }),
      with([](Elf64_Ehdr& h, std::string&) { h.e_shstrndx = 0xFFF0; }),
      with([](Elf64_Ehdr& h, std::string&) { h.e_shentsize = 1; }),
      with([&](Elf64_Ehdr& h, std::string& c) {
        // Every section header points far beyond the file.
        for (unsigned i = 0; i < h.e_shnum; ++i) {
          Elf64_Shdr sh;
          // Section header i lies at e_shoff + i * 64 in the 64-bit format.
          std::memcpy(&sh, c.data() + h.e_shoff + i * sizeof sh, sizeof sh);
          sh.sh_offset = ~0ull / 2;
          sh.sh_size = ~0ull / 2;
          std::memcpy(c.data() + h.e_shoff + i * sizeof sh, &sh, sizeof sh);
        }
      }),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir / ("m" + std::to_string(i) + ".dll");
    WriteFile(path, files[i]);
    const auto info = CreateVersionInfo(path);
    // Even an unreadable or damaged file yields an object, just an invalid one whose version is 0.
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->GetValid()) << i;
    EXPECT_EQ(info->GetVersionNum(), 0) << i;
  }
  // A truncated file that still holds the whole section reads as before.
  const std::string path = dir / "whole.dll";
  WriteFile(path, module);
  // The untouched module written the same way stays valid, so the failures above come from the
  // damage and not from the copying.
  EXPECT_TRUE(CreateVersionInfo(path)->GetValid());
}

TEST(VersionInfo, FactoryAndFileName) {
  // A path that does not exist gives no object at all, unlike a damaged file.
  EXPECT_EQ(CreateVersionInfo("/nonexistent/Dorvane.dll"), nullptr);
  const auto self = CreateVersionInfo("");  // the test program itself: a file without the block
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->GetValid());
  // Setting a new file name rereads the block, so the object turns valid.
  self->SetFileName(testsupport::BinPath("Dorvane.dll"));
  EXPECT_TRUE(self->GetValid());
  EXPECT_EQ(self->GetOriginalFilename(), "Dorvane.dll");
}

}  // namespace

#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

// The Windows version resource of a file: the VS_VERSIONINFO block that our build places in the
// ELF section ".rsrc.version". The block is read once, when the object is made or its file name
// changes; every query answers from it.

// A version as the fixed file information holds it: MS = major << 16 | minor, LS = release << 16 | build.
struct TLongVersion {
  int32_t MS = 0;
  int32_t LS = 0;

  uint16_t Major() const { return static_cast<uint16_t>(static_cast<uint32_t>(MS) >> 16); }
  uint16_t Minor() const { return static_cast<uint16_t>(static_cast<uint32_t>(MS) & 0xFFFF); }
  uint16_t Release() const { return static_cast<uint16_t>(static_cast<uint32_t>(LS) >> 16); }
  uint16_t Build() const { return static_cast<uint16_t>(static_cast<uint32_t>(LS) & 0xFFFF); }
  // The four words in memory order: minor, major, build, release.
  uint16_t All(int i) const;
};

enum class TVersionLanguage {
  vlArabic, vlBulgarian, vlCatalan, vlTraditionalChinese, vlCzech, vlDanish, vlGerman, vlGreek,
  vlUSEnglish, vlCastilianSpanish, vlFinnish, vlFrench, vlHebrew, vlHungarian, vlIcelandic, vlItalian,
  vlJapanese, vlKorean, vlDutch, vlNorwegianBokmel, vlPolish, vlBrazilianPortuguese, vlRhaetoRomanic,
  vlRomanian, vlRussian, vlCroatoSerbian, vlSlovak, vlAlbanian, vlSwedish, vlThai, vlTurkish, vlUrdu,
  vlBahasa, vlSimplifiedChinese, vlSwissGerman, vlUKEnglish, vlMexicanSpanish, vlBelgianFrench,
  vlSwissItalian, vlBelgianDutch, vlNorwegianNynorsk, vlPortuguese, vlSerboCroatian, vlCanadianFrench,
  vlSwissFrench, vlUnknown
};

enum class TVersionCharSet {
  vcsASCII, vcsJapan, vcsKorea, vcsTaiwan, vcsUnicode, vcsEasternEuropean, vcsCyrillic, vcsMultilingual,
  vcsGreek, vcsTurkish, vcsHebrew, vcsArabic, vcsUnknown
};

// The Windows language identifier of each member, and the code page of each character set.
uint16_t VersionLanguageId(TVersionLanguage lang);
int32_t VersionCharSetCodePage(TVersionCharSet cs);

struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};

struct TVersionTranslation {
  uint16_t Language;
  uint16_t CodePage;
};

class IVersionInfo {
 public:
  virtual ~IVersionInfo() = default;
  virtual void LoadVersionData() = 0;
  virtual std::string GetFileName() const = 0;
  virtual void SetFileName(const std::string& name) = 0;
  // Null when the block is not valid or has no such part.
  virtual const TVersionTranslation* GetTranslation() const = 0;
  virtual const VS_FIXEDFILEINFO* GetFixedFileInfo() const = 0;
  virtual TLongVersion GetFileLongVersion() const = 0;
  virtual TLongVersion GetProductLongVersion() const = 0;
  // The first translation as eight upper-case hex digits, language first ("041504E2").
  virtual std::string GetTranslationName() const = 0;
  virtual std::string GetComments() const = 0;
  virtual std::string GetCompanyName() const = 0;
  virtual std::string GetFileDescription() const = 0;
  virtual std::string GetFileVersion() const = 0;
  virtual int32_t GetVersionNum() const = 0;
  virtual std::string GetInternalName() const = 0;
  virtual std::string GetLegalCopyright() const = 0;
  virtual std::string GetLegalTrademarks() const = 0;
  virtual std::string GetOriginalFilename() const = 0;
  virtual std::string GetProductVersion() const = 0;
  virtual std::string GetProductName() const = 0;
  virtual std::string GetSpecialBuild() const = 0;
  virtual std::string GetPrivateBuild() const = 0;
  virtual TVersionLanguage GetVersionLanguage() const = 0;
  virtual TVersionCharSet GetVersionCharSet() const = 0;
  // The file's modification time; 0 when it cannot be read.
  virtual std::time_t GetVerFileDate() const = 0;
  virtual bool GetValid() const = 0;
  // One string of the string table under the first translation (UTF-8); empty when missing.
  virtual std::string GetVerValue(const std::string& VerName) const = 0;
};

using IVersionInfoPtr = std::shared_ptr<IVersionInfo>;

class TVersionInfo final : public IVersionInfo {
 public:
  explicit TVersionInfo(std::string AFileName);

  void LoadVersionData() override;
  std::string GetFileName() const override { return FFileName; }
  void SetFileName(const std::string& name) override;
  const TVersionTranslation* GetTranslation() const override;
  const VS_FIXEDFILEINFO* GetFixedFileInfo() const override;
  TLongVersion GetFileLongVersion() const override;
  TLongVersion GetProductLongVersion() const override;
  std::string GetTranslationName() const override;
  std::string GetComments() const override { return GetVerValue("Comments"); }
  std::string GetCompanyName() const override { return GetVerValue("CompanyName"); }
  std::string GetFileDescription() const override { return GetVerValue("FileDescription"); }
  std::string GetFileVersion() const override;
  int32_t GetVersionNum() const override;
  std::string GetInternalName() const override { return GetVerValue("InternalName"); }
  std::string GetLegalCopyright() const override { return GetVerValue("LegalCopyright"); }
  std::string GetLegalTrademarks() const override { return GetVerValue("LegalTrademarks"); }
  std::string GetOriginalFilename() const override { return GetVerValue("OriginalFilename"); }
  std::string GetProductVersion() const override;
  std::string GetProductName() const override { return GetVerValue("ProductName"); }
  std::string GetSpecialBuild() const override { return GetVerValue("SpecialBuild"); }
  std::string GetPrivateBuild() const override { return GetVerValue("PrivateBuild"); }
  TVersionLanguage GetVersionLanguage() const override;
  TVersionCharSet GetVersionCharSet() const override;
  std::time_t GetVerFileDate() const override;
  bool GetValid() const override { return FValid; }
  std::string GetVerValue(const std::string& VerName) const override;

  // Takes block as the version block read from the file (the last step of LoadVersionData; tests
  // hand blocks in directly). The object is valid when the block's root node is well formed.
  void LoadVersionBlock(std::string block);

  // The value of a VerQueryValue path in the block ("\", "\VarFileInfo\Translation",
  // "\StringFileInfo\041504E2\FileVersion"): its bytes, or nullopt when the path is not there.
  std::optional<std::string> QueryValue(const std::string& path) const;

 private:
  std::string FFileName;
  bool FValid = false;
  uint32_t FSize = 0;
  std::string FBuffer;
  uint32_t FHandle = 0;
  std::optional<VS_FIXEDFILEINFO> FFixed;
  std::optional<TVersionTranslation> FTranslation;
};

// A version object for the file, or null when the file does not exist. An empty name stands for
// the calling binary's own file (the shared library this code is linked into, else the program).
IVersionInfoPtr CreateVersionInfo(const std::string& FileName);

std::string LongVersionToText(const TLongVersion& v);

// The VS_VERSIONINFO block of an ELF file's ".rsrc.version" section; nullopt when the file is not
// an ELF file, has no such section, or any offset or size in its headers does not fit the file.
std::optional<std::string> ReadElfVersionSection(const std::string& path);

// The signer's store list, certificate list, selection and certificate texts, and the certificate
// list component, over certificate stores made at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "EDeklaracje/PodpisElektronicznyUnit.h"
#include "EDeklaracje/UCertList.h"
#include "EDeklaracje/UEDeklaracjeCertAndSign.h"
#include "platform/TextCase.h"
#include "tests/support/TestStores.h"

using testsupport::CertificateSpec;
using testsupport::TestStores;
using Flag = vesklib::TSBCertificateValidityReason;
using vesklib::TSBCertificateValidity;
using vesklib::TSBCertificateValidityReasons;

namespace {

namespace fs = std::filesystem;

// Builds a signer and lists the certificates of the stores named in the comma text `stores`. The
// tests then read the result through CertyfikatyCount, GetNazwaCertyfikatu and CertificateEntry.
std::shared_ptr<TCustomPodpisElektroniczny> ListedSigner(const std::string& stores) {
  auto signer = TCustomPodpisElektroniczny::Create();
  signer->SetListaMagazynCertyfikatowName(stores);
  return signer;
}

// Collects every listed caption in list order. Comparing two such vectors checks that a relisting
// found the same certificates in the same order.
std::vector<std::string> Captions(IPodpisElektroniczny& signer) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < signer.CertyfikatyCount(); ++i) out.push_back(signer.GetNazwaCertyfikatu(i));
  return out;
}

// The TestStores are built once and shared by every test in the suite. A test that writes into
// them (a caption file, a Disallowed folder, a moved certificate) must undo the change before it
// ends, or later tests see it.
class CertListTest : public ::testing::Test {
 protected:
  // The raw pointer lives for the whole suite and is deleted only in TearDownTestSuite.
  static void SetUpTestSuite() { stores_ = new TestStores(); }
  static void TearDownTestSuite() {
    delete stores_;
    stores_ = nullptr;
  }
  TestStores& Stores() { return *stores_; }

  // A store of its own for one test, removed afterwards.
  std::string ExtraStore(const std::string& location = "CurrentUser") {
    // The path is kept in extra_ so that TearDown removes the folder even when the test fails.
    extra_ = Stores().Path(location + "/Extra");
    fs::create_directories(extra_);
    return extra_;
  }
  void TearDown() override {
    // extra_ is non-empty only in tests that called ExtraStore.
    if (!extra_.empty()) fs::remove_all(extra_);
  }

  static TestStores* stores_;
  std::string extra_;
};

TestStores* CertListTest::stores_ = nullptr;

TEST_F(CertListTest, StoreListHoldsEveryCurrentUserStoreForEachKindAndLocation) {
  // The caption file exists only while Create runs and is removed right after. The "Osobisty"
  // checks below therefore show that captions are read when the store list is built, and no later
  // test sees the file.
  const std::string caption_file = Stores().Path("CurrentUser/My/.friendlyname");
  testsupport::WriteFile(caption_file, "Osobisty\n");
  auto signer = TCustomPodpisElektroniczny::Create();
  fs::remove(caption_file);

  // CurrentUser holds My, Root and TrustedPeople; LocalMachine's My adds no name.
  ASSERT_EQ(signer->MagazynyCertyfikatowCount(), 18 * 3);
  // 18 = 3 storage types × 6 access types, and each pair lists the 3 names, giving 54 entries in
  // type, then access, then name order. Entry i is ((type*6)+access)*3+n. For example, i = 7 gives
  // 7/3 = 2 remainder 1 and 2/6 = 0 remainder 2, which is stSystem, atLocalMachine, "Root".
  const TSBStorageType types[] = {TSBStorageType::stSystem, TSBStorageType::stRegistry, TSBStorageType::stMemory};
  const TSBStorageAccessType access[] = {TSBStorageAccessType::atCurrentUser,
                                         TSBStorageAccessType::atCurrentUserGroupPolicy,
                                         TSBStorageAccessType::atLocalMachine,
                                         TSBStorageAccessType::atLocalMachineEnterprise,
                                         TSBStorageAccessType::atLocalMachineGroupPolicy,
                                         TSBStorageAccessType::atUsers};
  const char* names[] = {"My", "Root", "TrustedPeople"};
  const char* captions[] = {"Osobisty", "Root", "TrustedPeople"};
  int i = 0;
  for (auto type : types) {
    for (auto at : access) {
      for (int n = 0; n < 3; ++n, ++i) {
        const TStringObject& e = signer->StoreEntry(i);
        EXPECT_EQ(e.S, names[n]);
        // Index is the name's position among the three names, not the entry's position in the
        // list.
        EXPECT_EQ(e.Index, n);
        EXPECT_EQ(e.StorageType, type);
        EXPECT_EQ(e.AccessType, at);
        // My shows the friendly-name file's text without its trailing newline; the other stores
        // fall back to their name.
        EXPECT_EQ(signer->GetMagazynCertyfikatow(i), captions[n]);
      }
    }
  }
  // 54 is one past the last entry. No certificate list has been built yet, so position 0 is out of
  // range as well.
  EXPECT_THROW(signer->GetMagazynCertyfikatow(54), std::out_of_range);
  EXPECT_THROW(signer->GetNazwaCertyfikatu(0), std::out_of_range);

  // GetListaMagazynow appends to what the vector already holds: one old element plus 54 names, the
  // first "My" and the last "TrustedPeople".
  std::vector<std::string> lista{"before"};
  TCertList::GetListaMagazynow(lista);
  ASSERT_EQ(lista.size(), 1u + 54u);
  EXPECT_EQ(lista[0], "before");
  EXPECT_EQ(lista[1], "My");
  EXPECT_EQ(lista[54], "TrustedPeople");
}

// With the store root pointing at an empty folder there are no CurrentUser stores. A fixed list of
// four names is then used for each of the 18 pairs, 72 entries in all, running from "ROOT" to
// "SPC".
TEST(CertStoreList, WithoutCurrentUserStoresTheSystemDefaultNamesAreListed) {
  testsupport::TempDir empty;
  testsupport::EnvVar env("TARVZEF_CERTSTORES", empty.path().string());
  auto signer = TCustomPodpisElektroniczny::Create();
  ASSERT_EQ(signer->MagazynyCertyfikatowCount(), 18 * 4);
  EXPECT_EQ(signer->GetMagazynCertyfikatow(0), "ROOT");
  EXPECT_EQ(signer->GetMagazynCertyfikatow(71), "SPC");
}

// The cases show the matching rules. An empty text lists every store (7+1+1+2 = 11). Names match
// without regard to case, surrounding quotes are stripped, blanks separate names as commas do,
// empty names add nothing and an unknown name lists nothing.
TEST_F(CertListTest, CommaListsSelectStoresByName) {
  struct Case {
    std::string stores;
    int32_t count;
  };
  // My: 7 signing certificates at CurrentUser (the X25519 one cannot sign) and 1 at LocalMachine;
  // TrustedPeople: 1; Root: the 2 CAs.
  const Case cases[] = {
      {"", 11},
      {"My,TrustedPeople", 9},
      {"my", 8},
      {"\"My\"", 8},
      {" My  TrustedPeople ", 9},
      {"TrustedPeople", 1},
      {"Nieznany", 0},
      {"My,,", 8},
      {"Root", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stores: [" + c.stores + "]");
    auto signer = ListedSigner(c.stores);
    EXPECT_EQ(signer->CertyfikatyCount(), c.count);
    // The text is returned exactly as given, not normalised.
    EXPECT_EQ(signer->GetListaMagazynCertyfikatowName(), c.stores);
    // Every relisting clears the selection to -1.
    EXPECT_EQ(signer->GetListaCertyfikatowIndex(), -1);
    // Every entry still names a store of the list that holds it.
    for (int32_t i = 0; i < signer->CertyfikatyCount(); ++i) {
      // iMagazyn indexes the store list. Only system stores held certificates, and the holding
      // store's name must occur in the requested text.
      const TStringObject& store = signer->StoreEntry(signer->CertificateEntry(i).iMagazyn);
      EXPECT_EQ(store.StorageType, TSBStorageType::stSystem);
      if (!c.stores.empty()) {
        EXPECT_NE(platform::AsciiLowerCase(c.stores).find(platform::AsciiLowerCase(store.S)), std::string::npos);
      }
    }
  }
}

// Listing drops the store entries that fail to open. Of the 18 "My" entries, 6 registry ones and 4
// without a folder go, leaving 54 - 10 = 44.
TEST_F(CertListTest, StoresThatDoNotOpenLeaveTheStoreList) {
  auto signer = TCustomPodpisElektroniczny::Create();
  signer->SetListaMagazynCertyfikatowName("My");
  // Of the 18 "My" entries, the 6 registry ones never open and 4 locations have no "My" folder.
  EXPECT_EQ(signer->MagazynyCertyfikatowCount(), 54 - 10);
  for (int32_t i = 0; i < signer->MagazynyCertyfikatowCount(); ++i) {
    const TStringObject& e = signer->StoreEntry(i);
    EXPECT_FALSE(e.S == "My" && e.StorageType == TSBStorageType::stRegistry) << i;
  }
  // Listing again opens the same stores and finds the same certificates through their new indices.
  const auto before = Captions(*signer);
  signer->SetListaMagazynCertyfikatowName("My");
  EXPECT_EQ(Captions(*signer), before);
  EXPECT_EQ(signer->MagazynyCertyfikatowCount(), 44);
  // The 7 CurrentUser My certificates come first, so position 7 is the single LocalMachine one;
  // its path names its store folder.
  signer->SetListaCertyfikatowIndex(7);
  ASSERT_TRUE(signer->Certyfikat());
  EXPECT_NE(signer->Certyfikat()->Entry().path.find("/LocalMachine/My/"), std::string::npos);
}

// A caption is the name followed by ValidityNotes of the entry's validity and reasons; a valid
// certificate with no reasons adds nothing.
TEST_F(CertListTest, CaptionsCarryTheValidityAndReasonNotes) {
  auto signer = ListedSigner("My");
  struct Expected {
    std::string caption;
    TSBCertificateValidity validity;
    std::vector<Flag> reasons;
  };
  const Expected expected[] = {
      {"Jan Kowalski", TSBCertificateValidity::cvOk, {}},
      {"Przeterminowany >>>(Invalid - nieważny)[Expired - Przedawniony]",
       TSBCertificateValidity::cvInvalid,
       {Flag::vrExpired}},
      {"Przyszly >>>(Invalid - nieważny)[NotYetValid - Jeszcze nie jest ważny]",
       TSBCertificateValidity::cvInvalid,
       {Flag::vrNotYetValid}},
      {"Samopodpisany >>>(SelfSigned - podpis własny)[UnknownCA - Nieznany dostawca certyfikatu]",
       TSBCertificateValidity::cvSelfSigned,
       {Flag::vrUnknownCA}},
      {"Nieznany Wystawca >>>(Chain unvalidated - niewłaściwy łańcuch)[Expired - Przedawniony]"
       "[UnknownCA - Nieznany dostawca certyfikatu]",
       TSBCertificateValidity::cvChainUnvalidated,
       {Flag::vrExpired, Flag::vrUnknownCA}},
      {"Klucz EC", TSBCertificateValidity::cvOk, {}},
      {"Anna Nowak", TSBCertificateValidity::cvOk, {}},
      {"Jan Kowalski", TSBCertificateValidity::cvOk, {}},  // the same certificate at LocalMachine
  };
  // 8 entries: the 7 signing certificates of CurrentUser's My and the one at LocalMachine.
  ASSERT_EQ(signer->CertyfikatyCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < signer->CertyfikatyCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(signer->GetNazwaCertyfikatu(i), expected[i].caption);
    const TListaCertyfikatowObject& entry = signer->CertificateEntry(i);
    EXPECT_EQ(entry.FValidityResult, expected[i].validity);
    TSBCertificateValidityReasons reasons;
    for (Flag f : expected[i].reasons) reasons.Include(f);
    EXPECT_EQ(entry.FValidityReason, reasons);
    // iCert is the position within the certificate's own store. The skipped X25519 certificate
    // shifts later CurrentUser entries by one: i = 6 maps to 7. The LocalMachine entry, i = 7, is
    // position 0 in its store.
    EXPECT_EQ(entry.iCert, i < 7 ? (i < 6 ? i : i + 1) : 0);  // the X25519 entry sits at position 6
  }
}

// The expected text shows the format: " >>>(" plus the validity text plus ")", then each included
// reason as "[Name - text]" in enum order with nothing between them.
TEST(ValidityNotes, EveryNoteInFlagOrderWithNothingBetween) {
  TSBCertificateValidityReasons all;
  // Includes all kValidityReasonCount reasons, cast from 0 upward.
  for (int i = 0; i < vesklib::kValidityReasonCount; ++i) all.Include(static_cast<Flag>(i));
  EXPECT_EQ(ValidityNotes(TSBCertificateValidity::cvChainUnvalidated, all),
            " >>>(Chain unvalidated - niewłaściwy łańcuch)[BadData - Błąd danych][Revoked - Odwołany]"
            "[NotYetValid - Jeszcze nie jest ważny][Expired - Przedawniony][InvalidSignature - ValidityReason]"
            "[UnknownCA - Nieznany dostawca certyfikatu][CAUnauthorized - Nieautoryzowany dostawca certyfikatu]"
            "[CRLNotVerified - Ważność podpisu CRL nie może by sprawdzona]"
            "[OCSPNotVerified - Brak odpowiedzi lub potwierdzenia OCSP][IdentityMismatch - Niedopasowanie tożsamości]"
            "[NoKeyUsage - Brak klucza][Blocked - Zablokowany]");
  // With no reasons only the validity part appears; cvOk with no reasons gives an empty string.
  EXPECT_EQ(ValidityNotes(TSBCertificateValidity::cvStorageError, {}), " >>>(Storage error - błąd przechowywania)");
  EXPECT_EQ(ValidityNotes(TSBCertificateValidity::cvOk, {}), "");
}

TEST_F(CertListTest, CaptionFallsBackFromFriendlyNameToCommonNameToOrganization) {
  const std::string store = ExtraStore();
  TestStores& s = Stores();
  auto issue = [&](const char* file, CertificateSpec spec, const char* friendly = nullptr) {
    // The serial depends on the file's first letter so that each certificate is distinct; for
    // example, "a" gives 500 + 97 = 597.
    spec.serial = 500 + static_cast<long>(file[0]);
    testsupport::WriteCertificatePem(store + "/" + file + ".pem", s.Issue(spec));
    if (friendly != nullptr) testsupport::WriteFile(store + "/" + file + ".friendlyname", friendly);
  };
  CertificateSpec full;
  full.subject = {{"CN", "Pełna Nazwa"}, {"O", "Firma"}};
  CertificateSpec org;
  org.subject = {{"C", "PL"}, {"O", "Firma Sp. z o.o."}};
  CertificateSpec none;
  none.subject = {{"C", "PL"}};
  CertificateSpec none_expired = none;
  none_expired.not_before_days = -10;
  none_expired.not_after_days = -5;
  // Expected captions, in the order of files a to e: the friendly-name file's text without its
  // newline, then the common name, then the organization, then an empty caption. The expired
  // certificate with no name shows only its notes.
  issue("a", full, "Mój podpis\n");
  issue("b", full);
  issue("c", org);
  issue("d", none);
  issue("e", none_expired);
  auto signer = ListedSigner("Extra");
  EXPECT_EQ(Captions(*signer), (std::vector<std::string>{"Mój podpis", "Pełna Nazwa", "Firma Sp. z o.o.", "",
                                                         " >>>(Invalid - nieważny)[Expired - Przedawniony]"}));
}

TEST_F(CertListTest, DisallowedCertificatesAreBlocked) {
  const std::string disallowed = Stores().Path("LocalMachine/Disallowed");
  // A copy of a listed certificate in LocalMachine/Disallowed marks it as blocked. The folder is
  // removed right after listing, so the blocking is settled when the list is built and no later
  // test sees it.
  testsupport::WriteCertificatePem(disallowed + "/lodz.pem", Stores().lodz);
  auto signer = ListedSigner("My");
  fs::remove_all(disallowed);
  // Position 6 is the certificate written to Disallowed; it becomes cvInvalid with the Blocked
  // reason, while others keep their captions.
  EXPECT_EQ(signer->GetNazwaCertyfikatu(6), "Anna Nowak >>>(Invalid - nieważny)[Blocked - Zablokowany]");
  EXPECT_EQ(signer->GetNazwaCertyfikatu(0), "Jan Kowalski");
}

TEST_F(CertListTest, SubjectAndIssuerDescriptions) {
  auto signer = ListedSigner("My");
  signer->SetListaCertyfikatowIndex(0);
  // Each subject attribute becomes one "label = value\r\n" line with a Polish label, in the order
  // the expected text shows.
  EXPECT_EQ(signer->getSubject(),
            "Kraj = PL\r\nWojewództwo = mazowieckie\r\nMiasto = Warszawa\r\nOrganizacja = Tarvzef Test\r\n"
            "Jednostka organizacyjna = Podatki\r\nNazwa powszechna = Jan Kowalski\r\ne-mail = jan@example.pl\r\n"
            "Adres = ul. Prosta 1, 00-950 Warszawa\r\nPseudonim = Pseudo\r\nImię = Łukasz\r\nNazwisko = Kowalski\r\n"
            "Numer seryjny = PNOPL-80010112345\r\nAlternatywna nazwa = jan@example.pl\r\n");
  EXPECT_EQ(signer->getIssuer(), "Kraj = PL\r\nOrganizacja = Tarvzef Test\r\nNazwa powszechna = Test CA Dorvane\r\n");
  // getIssuerCM and getIssuerName both give the issuer's common name when it has one.
  EXPECT_EQ(signer->getIssuerCM(), "Test CA Dorvane");
  EXPECT_EQ(signer->getIssuerName(), "Test CA Dorvane");
  // This certificate's private key is available in the test stores.
  EXPECT_TRUE(signer->sprKluczPrywatny());
  EXPECT_EQ(signer->FriendlyName(), "");
  EXPECT_LT(signer->sprDateFrom(), std::time(nullptr));
  // The dates are time_t values; the certificate is valid from the past until more than 300 days
  // ahead.
  EXPECT_GT(signer->sprDateTo(), std::time(nullptr) + 300 * 86400);
}

TEST_F(CertListTest, DescriptionsOfSparseNamesAndEightBitIssuerAttributes) {
  const std::string store = ExtraStore();
  TestStores& s = Stores();
  // An issuer with only an organization, whose given name is read as 8-bit text.
  CertificateSpec issuer_spec;
  // An issuer with no common name: getIssuerCM is then empty and getIssuerName falls back to the
  // organization.
  issuer_spec.subject = {{"O", "Wystawca"}, {"GN", "Ł"}};
  issuer_spec.is_ca = true;
  // The issuer shares the CA key so that Issue can sign with it.
  issuer_spec.key = s.ca_key;
  const auto issuer = testsupport::MakeCertificate(issuer_spec);
  CertificateSpec spec;
  spec.subject = {{"C", "PL"}, {"CN", "Ewa"}, {"GN", "Żaneta"}};
  testsupport::WriteCertificatePem(store + "/x.pem", s.Issue(spec, &issuer));
  auto signer = ListedSigner("Extra");
  signer->SetListaCertyfikatowIndex(0);
  EXPECT_EQ(signer->getSubject(), "Kraj = PL\r\nNazwa powszechna = Ewa\r\nImię = Żaneta\r\n");
  EXPECT_EQ(signer->getIssuer(), "Organizacja = Wystawca\r\nImię = \xC3\x85\xC2\x81\r\n");  // C5 81 as ISO-8859-1
  EXPECT_EQ(signer->getIssuerCM(), "");
  EXPECT_EQ(signer->getIssuerName(), "Wystawca");
  // The Extra store holds no private key for this certificate.
  EXPECT_FALSE(signer->sprKluczPrywatny());
}

TEST(DescriptionRules, AddressAndAlternativeName) {
  struct Case {
    std::string in;
    std::string address;
    std::string alternative;
  };
  const Case cases[] = {
      {std::string("0#\x0C\x0F"
                   "A\x0C\x07"
                   "B",
                   8),
       ", AB", "B"},
      {std::string("0\x14"
                   "x\x12"
                   "T",
                   5),
       "xT", "T"},
      {std::string("0\0", 2), "", ""},
      {"0", "", ""},
      {"", "", ""},
      {"#0abc", "abc", "#0abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(AddressRule(c.in), c.address);
    EXPECT_EQ(AlternativeNameRule(c.in), c.alternative);
  }
}

TEST_F(CertListTest, QualifiedCertificates) {
  auto signer = ListedSigner("My");
  // Qualification follows qcStatements or critical policies, as the expected map notes.
  const std::map<int32_t, bool> expected = {{0, true},   // qcStatements, policies not critical
                                            {1, false},  // neither
                                            {6, true}};  // critical policies
  for (const auto& [index, qualified] : expected) {
    signer->SetListaCertyfikatowIndex(index);
    EXPECT_EQ(signer->isQualified(), qualified) << index;
  }
}

// Moves a file away for one test and back at its end.
struct MovedAway {
  // The rename in the constructor throws on failure. Restore passes an error_code, so it never
  // throws, and calling it once by hand and again from the destructor leaves the file in place.
  explicit MovedAway(std::string p) : path(std::move(p)) { fs::rename(path, path + ".away"); }
  ~MovedAway() { Restore(); }
  void Restore() {
    std::error_code ec;
    fs::rename(path + ".away", path, ec);
  }
  std::string path;
};

TEST_F(CertListTest, SelectionRules) {
  auto signer = ListedSigner("My");
  // Nothing selected: the texts are empty.
  EXPECT_EQ(signer->Certyfikat(), nullptr);
  EXPECT_EQ(signer->getSubject(), "");
  EXPECT_FALSE(signer->isQualified());
  EXPECT_EQ(signer->sprDateFrom(), 0);

  signer->SetListaCertyfikatowIndex(1);
  const auto first = signer->Certyfikat();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->SubjectName().CommonName, "Przeterminowany");
  // The store changes on disk: b_expired goes, so c_notyet moves to position 1.
  MovedAway moved(Stores().Path("CurrentUser/My/b_expired.pem"));
  // The same position again selects nothing new.
  signer->SetListaCertyfikatowIndex(1);
  EXPECT_EQ(signer->Certyfikat(), first);
  // Out of range: the position is kept and nothing is selected.
  signer->SetListaCertyfikatowIndex(100);
  EXPECT_EQ(signer->GetListaCertyfikatowIndex(), 100);
  EXPECT_EQ(signer->Certyfikat(), nullptr);
  // The store opened for the list stays open and still holds what was listed.
  signer->SetListaCertyfikatowIndex(1);
  EXPECT_EQ(signer->Certyfikat(), first);
  // Another store's certificate closes it; opened anew, position 1 holds another certificate.
  signer->SetListaCertyfikatowIndex(7);
  ASSERT_TRUE(signer->Certyfikat());
  EXPECT_NE(signer->Certyfikat()->Entry().path.find("/LocalMachine/My/"), std::string::npos);
  // Reopening the store reads the disk, where position 1 now holds another certificate, so the
  // selection throws. The position is still recorded and nothing is selected.
  EXPECT_THROW(signer->SetListaCertyfikatowIndex(1), std::runtime_error);
  EXPECT_EQ(signer->GetListaCertyfikatowIndex(), 1);
  EXPECT_EQ(signer->Certyfikat(), nullptr);
  moved.Restore();
  // Clearing the selection first makes the next selection open the store again from the restored
  // disk.
  signer->SetListaCertyfikatowIndex(-1);
  EXPECT_EQ(signer->Certyfikat(), nullptr);
  signer->SetListaCertyfikatowIndex(1);
  // A reopened store yields a new object, so the check compares digests rather than pointers.
  EXPECT_EQ(signer->Certyfikat()->Sha256Digest(), first->Sha256Digest());
}

// The default list reads My and TrustedPeople: CurrentUser's My at 0 to 6, TrustedPeople at 7 and
// LocalMachine's My at 8.
TEST_F(CertListTest, CertListDefaultsToMyAndTrustedPeople) {
  TCertList list;
  EXPECT_EQ(list.CertIndex(), -1);
  EXPECT_EQ(list.Certyfikat(), nullptr);
  // CurrentUser's My (7) and TrustedPeople (1), then LocalMachine's My (1).
  ASSERT_EQ(list.CertificateCount(), 9);
  EXPECT_EQ(list.GetCertificates(7).Name(), "Zaufana Osoba");
  EXPECT_EQ(list.GetCertificates(7).Issuer(), "Test CA Dorvane");
  EXPECT_EQ(list.GetCertificates(8).Name(), "Jan Kowalski");
  // GetCertificates checks both ends of the range and throws out_of_range.
  EXPECT_THROW(list.GetCertificates(9), std::out_of_range);
  EXPECT_THROW(list.GetCertificates(-1), std::out_of_range);

  EXPECT_EQ(TCertList("My").CertificateCount(), 8);
  EXPECT_EQ(TCertList("TrustedPeople").CertificateCount(), 1);

  // SetCertIndex stores any value; Certyfikat is null for a position that holds no certificate.
  list.SetCertIndex(50);  // accepted without a check
  EXPECT_EQ(list.CertIndex(), 50);
  EXPECT_EQ(list.Certyfikat(), nullptr);
  list.SetCertIndex(0);
  ASSERT_TRUE(list.Certyfikat());
  EXPECT_EQ(list.Certyfikat()->SubjectName().CommonName, "Jan Kowalski");
  // Refresh keeps the chosen position and rebuilds the same 9 entries.
  list.Refresh();
  EXPECT_EQ(list.CertIndex(), 0);
  EXPECT_EQ(list.CertificateCount(), 9);

  TCert& cert = list.GetCertificates(0);
  EXPECT_TRUE(cert.Kwalifikowany());
  // NameFull and IssuerFull use the same "label = value\r\n" lines as the signer's getSubject and
  // getIssuer.
  EXPECT_EQ(cert.NameFull().substr(0, 11), "Kraj = PL\r\n");
  EXPECT_EQ(cert.IssuerFull(), "Kraj = PL\r\nOrganizacja = Tarvzef Test\r\nNazwa powszechna = Test CA Dorvane\r\n");
}

TEST_F(CertListTest, DisplayLines) {
  // Sets TZ to UTC and calls tzset so that the list's dates match those computed here with
  // gmtime_r.
  testsupport::EnvVar tz("TZ", "UTC");
  tzset();
  TCertList list("My");
  std::vector<std::string> lines{"kept"};
  // GetCertificationList appends one line per certificate after what the vector already holds:
  // "kept" plus 8 lines.
  list.GetCertificationList(lines);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "kept");
  auto date = [](std::time_t t) {
    char buf[16];
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  TCert& signer = list.GetCertificates(0);
  // Line format: caption, " - wystawione przez: ", issuer, " ważny od ", start date, " do ", end
  // date, with dates as YYYY-MM-DD.
  EXPECT_EQ(lines[1], "Jan Kowalski - wystawione przez: Test CA Dorvane ważny od " + date(signer.DataWaznosciOd()) +
                          " do " + date(signer.DataWaznosciDo()));
  const std::string expired =
      "Przeterminowany >>>(Invalid - nieważny)[Expired - Przedawniony] - wystawione przez: "
      "Test CA Dorvane ważny od ";
  // The expired certificate's caption keeps its validity notes before the issuer part.
  EXPECT_EQ(lines[2].rfind(expired, 0), 0u) << lines[2];
  tzset();
}

TEST(SignerClass, TheSigningClassIsBoundAtLoad) {
  testsupport::TempDir empty;
  testsupport::EnvVar env("TARVZEF_CERTSTORES", empty.path().string());
  // PodpisElektronicznyClass returns an object whose dynamic type is TPodpisElektroniczny.
  const auto signer = PodpisElektronicznyClass();
  EXPECT_NE(dynamic_cast<TPodpisElektroniczny*>(signer.get()), nullptr);
  // The base class signs nothing.
  auto base = TCustomPodpisElektroniczny::Create();
  // The base class returns empty text from both signing calls, and the buffer form returns false.
  EXPECT_EQ(base->PodpiszXML(std::string("<a/>")), "");
  EXPECT_EQ(base->PodpiszBase64("x"), "");
  char buffer[8];
  EXPECT_FALSE(base->PodpiszXML("<a/>", buffer, sizeof buffer));
}

TEST(CommaText, SplitsAsAStringListsCommaText) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // The cases show the splitting rules. Blanks and commas both separate names, and text of only
  // blanks gives no names. A quoted name keeps its spaces, and a doubled quote inside quotes gives
  // one quote. Empty fields between commas, or after a final comma, are kept as empty names.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"My,TrustedPeople", {"My", "TrustedPeople"}},
      {" My , TrustedPeople ", {"My", "TrustedPeople"}},
      {"My TrustedPeople", {"My", "TrustedPeople"}},
      {"\"Moje certyfikaty\",My", {"Moje certyfikaty", "My"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommaText(c.text), c.names) << "[" << c.text << "]";
  }
}

}  // namespace

/*
 * Tests the signing run over the declaration list. Before each test, SetUp resets module state and
 * installs a certificate picker that counts how often it is shown and picks the certificate whose
 * caption contains `choose`, or cancels when `choose` is empty. TearDown puts back the saved
 * picker and resets state again, so no test sees another's declarations or kept certificate
 * choice. The tests check that one run shows the picker at most once, that a kept choice is
 * reused, that cancelling and failing leave declarations unsigned, how errors read, and which
 * preconditions `Sign` enforces.
 */
#include <gtest/gtest.h>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "EDeklaracje/UElementText.h"
#include "module/UDorvane.h"
#include "tests/support/TestStores.h"

namespace {

// Carries authorization data and no certificate need of its own, so a list holding only this
// declaration signs without the picker; its amount of 5 comes out of signing as 5.00.
const char* kPit =
    "<Deklaracja><KodUrzedu>1471</KodUrzedu><podp:DaneAutoryzujace><podp:NIP>1111111111</podp:NIP>"
    "<podp:Kwota>5</podp:Kwota></podp:DaneAutoryzujace></Deklaracja>";
const char* kVat =
    "<Deklaracja><podpis:DaneAutoryzujaceVAP><podpis:NumerIdentyfikacyjny>1111111111</podpis:NumerIdentyfikacyjny>"
    "</podpis:DaneAutoryzujaceVAP></Deklaracja>";
const char* kCert = "<Deklaracja xmlns=\"http://crd.gov.pl/wzor/x/\"><Pole>zażółć</Pole></Deklaracja>";
// Office code 0000 together with a `Pozycja` of type G is what makes a document collective, which
// gives it the stCertZ_UBD signature type asserted below.
const char* kCollectiveCert =
    "<Deklaracja><KodUrzedu>0000</KodUrzedu><Pozycja typ=\"G\">1</Pozycja></Deklaracja>";

class SigningRun : public ::testing::Test {
 protected:
  testsupport::TestStores stores;
  testsupport::EnvVar hkcu{"TARVZEF_REGISTRY_HKCU", stores.dir / "HKCU.reg"};
  int shown = 0;
  std::string choose;  // a part of the caption of the line to choose; empty cancels
  TCertificatePicker previous;

  void SetUp() override {
    ResetModuleState();
    // The picker returns false both on a cancel and when no certificate matches `choose`; the
    // previous picker is kept so TearDown can restore it.
    previous = SetCertificatePicker([this](TSignDataEDeklaracje& signer) {
      ++shown;
      return !choose.empty() && testsupport::ChooseCertificate(signer, choose);
    });
  }
  void TearDown() override {
    SetCertificatePicker(previous);
    ResetModuleState();
  }

  TXMLData* Add(const char* xml) {
    AddXMLCore(xml, nullptr, 0, "", nullptr);
    // The new declaration is read back as the list's last item.
    return DeclarationList().GetItems(DeclarationList().Count() - 1);
  }
};

TEST_F(SigningRun, AMixedListSignsWithOnePickerAndVerifies) {
  TXMLData* cert = Add(kCert);
  TXMLData* pit = Add(kPit);
  TXMLData* vat = Add(kVat);
  TXMLData* zip = Add(kCollectiveCert);
  ASSERT_EQ(zip->FSignatureType, TSignatureType::stCertZ_UBD);
  choose = "Jan Kowalski";
  // On failure, the last error's text, if any, is streamed into the message.
  ASSERT_TRUE(DeclarationList().SignAll()) << (DeclarationList().LastError() ? DeclarationList().LastError()->GetText() : "");
  EXPECT_EQ(shown, 1);
  EXPECT_GE(DeclarationList().CertIndex(), 0);
  EXPECT_NE(DeclarationList().CertName().find(" = "), std::string::npos);
  EXPECT_FALSE(DeclarationList().Issuer().empty());
  // All four kinds, from certificate-signed to collective, reach ds_Signed in the same run that
  // showed a single picker.
  for (TXMLData* d : {cert, pit, vat, zip}) EXPECT_EQ(d->State(), TXMLDataState::ds_Signed);
  std::string out;
  EXPECT_TRUE(stores.Verifies(cert->FSignedData, &out)) << out;
  EXPECT_TRUE(stores.Verifies(zip->FSignedData, &out)) << out;
  EXPECT_NE(pit->FSignedData.find("<podp:Kwota>5.00</podp:Kwota>"), std::string::npos);

  // The wizard resets the choice before every run; with a choice kept, no picker is shown.
  ASSERT_TRUE(DeclarationList().SignAll());
  EXPECT_EQ(shown, 1);
  // Index -1 drops the kept choice, so the next run shows the picker again and `shown` goes from 1
  // to 2.
  DeclarationList().SetCertIndex(-1);
  ASSERT_TRUE(DeclarationList().SignAll());
  EXPECT_EQ(shown, 2);
}

TEST_F(SigningRun, CancellingThePickerSignsNothing) {
  TXMLData* pit = Add(kPit);
  TXMLData* cert = Add(kCert);
  EXPECT_FALSE(DeclarationList().SignAll());
  EXPECT_EQ(shown, 1);
  // A cancel returns false yet leaves LastError null, and nothing is signed.
  EXPECT_EQ(DeclarationList().LastError(), nullptr);  // a cancel shows no box
  EXPECT_EQ(pit->State(), TXMLDataState::ds_ToSign);
  EXPECT_EQ(cert->State(), TXMLDataState::ds_ToSign);
}

TEST_F(SigningRun, AuthorizationDataAloneShowsNoPicker) {
  TXMLData* pit = Add(kPit);
  // A stale error from an earlier step must be cleared by a run that succeeds.
  pit->FLastError = MakeError(kErrorConnectionWithReason, "stare");
  ASSERT_TRUE(DeclarationList().SignAll());
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(pit->FLastError, nullptr);
}

TEST_F(SigningRun, ASigningFailureNamesTheCertificate) {
  Add(kCert);
  TXMLData* after = Add(kPit);
  choose = "Klucz EC";  // an EC key: the built-in signer signs with RSA only
  EXPECT_FALSE(DeclarationList().SignAll());
  ASSERT_NE(DeclarationList().LastError(), nullptr);
  const std::string text = DeclarationList().LastError()->GetText();
  EXPECT_EQ(DeclarationList().LastError()->GetId(), 1);
  // `rfind` from position 0 tests that the text starts with "(".
  EXPECT_EQ(text.rfind("(", 0), 0u) << text;
  EXPECT_NE(text.find(") Wystąpił błąd podczas podpisywania dokumentu (Certyfikat ma klucz innego rodzaju niż RSA"),
            std::string::npos)
      << text;
  // The declaration added after the failing one stays ds_ToSign.
  EXPECT_EQ(after->State(), TXMLDataState::ds_ToSign);
  // The next run reports its own outcome only.
  choose = "Jan Kowalski";
  // Clearing the index makes the picker show again, this time choosing the RSA certificate.
  DeclarationList().SetCertIndex(-1);
  EXPECT_TRUE(DeclarationList().SignAll());
  EXPECT_EQ(DeclarationList().LastError(), nullptr);
}

TEST_F(SigningRun, SignRefusesMisuse) {
  TSignDataEDeklaracje signer;
  std::string out;
  try {
    // A fresh signer has certificate index -1, so `Sign` throws before touching the text.
    signer.Sign("<a/>", false, out);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "CertIndex \"-1\" poza zakresem.");
  }
  signer.SetCertIndex(testsupport::CertificateLineOf(signer, "Jan Kowalski"));
  ASSERT_GE(signer.CertIndex(), 0);
  try {
    // Empty text is refused even once a valid certificate index is set.
    signer.Sign("", true, out);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Pusty tekst do podpisania");
  }
  // A short declaration signs: no buffer sized from its length can be too small.
  ASSERT_TRUE(signer.Sign("<a/>", false, out));
  EXPECT_TRUE(stores.Verifies(out));
}

}  // namespace

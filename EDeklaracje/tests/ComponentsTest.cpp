/*
 * Checks the send-kind tables against each other and against the routing predicates, then the
 * error objects and two text helpers. Each kind's row in SignatureTypeNodeNames,
 * SignatureFieldsNames and SignatureHandlers is reached through Ord. The routing functions answer
 * per kind whether a certificate, a zip or the document service is used.
 */
#include <gtest/gtest.h>

#include <thread>

#include "EDeklaracje/UEDeklaracjeComponents.h"

TEST(SendKinds, TablesAgreeRowByRow) {
  for (TSignatureType t : kAllSignatureTypes) {
    // Every table is indexed by Ord of the kind, so the rows must stay in enum order.
    const auto& node = SignatureTypeNodeNames[Ord(t)];
    const auto& fields = SignatureFieldsNames[Ord(t)];
    EXPECT_STREQ(node.old, node.actual) << SignatureTypeName(t);
    const auto old_names = SplitFieldNames(fields.old);
    const auto actual_names = SplitFieldNames(fields.actual);
    ASSERT_EQ(old_names.size(), actual_names.size()) << SignatureTypeName(t);
    // The two lists differ only in the three rows of the document service's personal and VAT
    // kinds, and there only by the prefix.
    const bool unprefixed = t == TSignatureType::stPIT_UBD || t == TSignatureType::stMPO_UBD ||
                            t == TSignatureType::stPITZ_UBD;
    for (size_t i = 0; i < old_names.size(); ++i) {
      const std::string& o = old_names[i];
      // For the three kinds, each old name is cut after its first ':'. A name with no ':' gives
      // npos + 1, which wraps to 0, so the whole name is kept.
      EXPECT_EQ(unprefixed ? o.substr(o.find(':') + 1) : o, actual_names[i]) << SignatureTypeName(t);
    }
    // A kind needs a certificate exactly when its old node name is empty.
    EXPECT_EQ(std::string(node.old).empty(), NeedsCertificate(t)) << SignatureTypeName(t);
    EXPECT_NE(SignatureHandlers[Ord(t)], nullptr);
  }
  EXPECT_STREQ(SignatureFieldsNames[Ord(TSignatureType::stPIT_EDEK)].actual,
               "podp:PESEL,podp:NIP,podp:ImiePierwsze,podp:Nazwisko,podp:DataUrodzenia,podp:Kwota");
  EXPECT_STREQ(SignatureFieldsNames[Ord(TSignatureType::stMPO_UBD)].actual,
               "NumerIdentyfikacyjny,PodstawaObliczeniaPodatku,KwotaPodatku");
}

TEST(SendKinds, RoutingColumns) {
  using T = TSignatureType;
  // Each kind's expected answers for the three routing predicates.
  struct Row {
    T kind;
    bool cert, zip, document_service;
  } rows[] = {
      {T::stCert_EDEK, true, false, false}, {T::stPIT_EDEK, false, false, false},
      {T::stMPO_EDEK, false, false, false}, {T::stCert_UBD, true, false, true},
      {T::stPIT_UBD, false, false, true},   {T::stMPO_UBD, false, false, false},
      {T::stCertZ_UBD, true, true, true},   {T::stPITZ_UBD, false, true, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(NeedsCertificate(r.kind), r.cert) << SignatureTypeName(r.kind);
    EXPECT_EQ(TravelsAsZip(r.kind), r.zip) << SignatureTypeName(r.kind);
    EXPECT_EQ(UsesDocumentService(r.kind), r.document_service) << SignatureTypeName(r.kind);
  }
}

TEST(Errors, KeepIdAndTextAndTravelBetweenThreads) {
  // MakeError keeps the id and the text, and an empty text is allowed.
  IErrorPtr e = MakeError(2, "");
  EXPECT_EQ(e->GetId(), 2);
  EXPECT_EQ(e->GetText(), "");
  std::weak_ptr<const IError> watch;
  {
    IErrorPtr handed;
    // An error made on another thread is handed back through the shared pointer.
    std::thread([&] { handed = MakeError(3, "Brak połączenia"); }).join();
    watch = handed;
    EXPECT_EQ(handed->GetText(), "Brak połączenia");
  }
  // The weak pointer expiring shows the error was freed once its last holder went out of scope.
  EXPECT_TRUE(watch.expired());  // freed once, when the last holder let go
}

TEST(TextHelpers, Utf8ToTextAndTrimLeadingBlanks) {
  EXPECT_EQ(Utf8ToText(""), "");
  // A byte that is not valid UTF-8 comes back as a three-byte sequence, while the valid part
  // passes through unchanged.
  EXPECT_EQ(Utf8ToText("Błąd\xFF"), "Błąd\xEF\xBF\xBD");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0 \x01Opis  ", "Opis  "},
      {"Opis", "Opis"},
      {"\xC2\xA0", ""},
      {"\xC2\xA1x", "\xC2\xA1x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimLeadingBlanks(c.in), c.out);
}

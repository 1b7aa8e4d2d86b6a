/*
 * Checks TXMLData's state rules and the signing test built on them, TXMLDataList's lookup and
 * ownership, and the temporary-id helpers, each case on a fresh object.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "module/UXMLData.h"

using S = TXMLDataState;

// The cases sit on each side of every status range. Zero and below depend on the sending flag
// first and then on signed data. 1–99, 199, 299, 399 and 400 up are not accepted, 102 and 300–398
// expect data, the rest of 100–198 is sending, and 200–298 is accepted.
TEST(XMLData, StateAtEveryBoundary) {
  struct Case {
    int32_t status;
    bool sending;
    bool signed_data;
    S state;
  } cases[] = {
      {0, false, false, S::ds_ToSign},        {0, false, true, S::ds_Signed},
      {0, true, false, S::ds_WhenSending},    {0, true, true, S::ds_WhenSending},
      {-5, false, true, S::ds_Signed},        {-5, true, false, S::ds_WhenSending},
      {1, false, false, S::ds_IsNotAccept},   {99, true, true, S::ds_IsNotAccept},
      {100, false, false, S::ds_WhenSending}, {101, false, false, S::ds_WhenSending},
      {102, true, true, S::ds_DataExpect},    {103, false, false, S::ds_WhenSending},
      {198, false, false, S::ds_WhenSending}, {199, true, true, S::ds_IsNotAccept},
      {200, false, false, S::ds_SentAccept},  {298, false, false, S::ds_SentAccept},
      {299, false, false, S::ds_IsNotAccept}, {300, false, false, S::ds_DataExpect},
      {398, false, false, S::ds_DataExpect},  {399, false, false, S::ds_IsNotAccept},
      {400, false, false, S::ds_IsNotAccept}, {453, true, true, S::ds_IsNotAccept},
  };
  for (const auto& c : cases) {
    TXMLData d;
    d.FStatus = c.status;
    d.FWhenSending = c.sending;
    // Any non-empty signed data counts as signed.
    if (c.signed_data) d.FSignedData = "x";
    EXPECT_EQ(d.State(), c.state) << c.status << " " << c.sending << " " << c.signed_data;
    // NeedsSigning must agree with State: true for ds_ToSign and ds_Signed only.
    EXPECT_EQ(NeedsSigning(d), c.state == S::ds_ToSign || c.state == S::ds_Signed);
  }
}

TEST(XMLData, LookupRemoveAndClear) {
  TXMLDataList list;
  auto a = std::make_shared<TXMLData>();
  a->FRefIdTemp = "?1";
  auto b = std::make_shared<TXMLData>("NR");
  b->FRefIdTemp = "?2";
  auto c = std::make_shared<TXMLData>("NR");  // ids are not checked for duplicates
  c->FRefIdTemp = "?3";
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  EXPECT_EQ(list.Add(c), 2);

  EXPECT_EQ(list.GetXMLDataByRefId("?2"), b.get());
  EXPECT_EQ(list.GetXMLDataByRefId("NR"), b.get());  // the earlier one wins
  EXPECT_EQ(list.GetXMLDataByRefId(""), a.get());    // a's reference number is empty
  EXPECT_EQ(list.GetXMLDataByRefId("nr"), nullptr);  // bytes compare exactly
  EXPECT_EQ(list.IndexOf(c.get()), 2);

  // A weak pointer shows whether Remove hands the list's only reference out rather than dropping
  // it.
  std::weak_ptr<TXMLData> watch = b;
  TXMLDataPtr taken = list.Remove("NR");
  EXPECT_EQ(taken, b);
  b.reset();
  EXPECT_FALSE(watch.expired());  // whoever took it out still holds it
  taken.reset();
  EXPECT_TRUE(watch.expired());
  // With b gone, the lookup by "NR" now finds the later duplicate c.
  EXPECT_EQ(list.GetXMLDataByRefId("NR"), c.get());
  EXPECT_EQ(list.Remove("none"), nullptr);
  EXPECT_EQ(list.Count(), 2);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(XMLData, TemporaryIds) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, and the id's yymmdd part reflects both offsets;
  // tm_isdst -1 lets mktime decide daylight time. The last digits are the counter plus one: 0
  // gives "1", 11 gives "12".
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 5, tm.tm_hour = 7, tm.tm_min = 8, tm.tm_sec = 9, tm.tm_isdst = -1;
  EXPECT_EQ(MakeTemporaryId(std::mktime(&tm), 0), "?261205 0708091");
  EXPECT_EQ(MakeTemporaryId(std::mktime(&tm), 11), "?261205 07080912");

  const struct {
    const char* id;
    bool temporary, reference_number;
  } cases[] = {
      {"?261205 0708091", true, false}, {"?", true, false},  {"?d0", true, false},
      {"NR-1", false, true},            {" ?1", false, true}, {"", false, false},
  };
  // A leading "?" alone makes an id temporary, so " ?1" with its space is a reference number; the
  // empty id is neither.
  for (const auto& c : cases) {
    EXPECT_EQ(IsTemporaryId(c.id), c.temporary) << c.id;
    EXPECT_EQ(IsReferenceNumber(c.id), c.reference_number) << c.id;
  }
}

TEST(XMLData, IsTempIDAndBase64) {
  TXMLData d;
  EXPECT_FALSE(d.IsTempID());
  d.FRefIdTemp = "?261215 1200001";
  d.FRefId = d.FRefIdTemp;
  EXPECT_TRUE(d.IsTempID());
  d.FRefId = "NR";
  EXPECT_FALSE(d.IsTempID());
  // Built with a length so the NUL byte stays; two bytes encode to four characters with one "=" of
  // padding.
  d.FSignedData = std::string("\0\xFF", 2);
  EXPECT_EQ(d.SignedDataAsBase64(), "AP8=");
}

/*
 * Tests the helpers of UVeskLIBUtils through their public functions. A scripted user interface is
 * installed for the cursor, message box and file-manager cases, so calls are recorded rather than
 * shown.
 */
#include <gtest/gtest.h>

#include "lib/UVeskLIBUtils.h"
#include "platform/MessageBox.h"
#include "platform/testing/ScriptedUserInterface.h"

using namespace vesklib;

TEST(Helpers, IncludePathDelimiter) {
  EXPECT_EQ(IncludePathDelimiter(""), "");
  EXPECT_EQ(IncludePathDelimiter("/home/jan"), "/home/jan/");
  EXPECT_EQ(IncludePathDelimiter("/home/jan/"), "/home/jan/");
  EXPECT_EQ(IncludePathDelimiter("/"), "/");
  // A single letter gets the delimiter too; there is no special handling of drive letters.
  EXPECT_EQ(IncludePathDelimiter("C"), "C/");
}

TEST(Helpers, ValidFileNameReplacesEveryForbiddenCharacter) {
  // The colon, the slash and the newline each become '_', while '-' and spaces stay.
  EXPECT_EQ(ValidFileName("PIT-37: 2023/24\nkorekta"), "PIT-37_ 2023_24_korekta");
  EXPECT_EQ(ValidFileName("a\"b*c<d>e?f\\g|h\ti\x01j"), "a_b_c_d_e_f_g_h_i_j");
  // Multibyte UTF-8 passes byte for byte, since every byte of it is 128 or above.
  EXPECT_EQ(ValidFileName("Zażółć gęślą.xml"), "Zażółć gęślą.xml");
}

TEST(Helpers, ParseIntegerReadsOnlyWholeNumbers) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"200", 200},
      {"0", 0},
      {"007", 7},
      {"  301", 301},
      {"+5", 5},
      {"-400", -400},
      {" -1", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+ 5", std::nullopt},
      {"20 ", std::nullopt},
      {"\t20", std::nullopt},
      {"80a", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1F", std::nullopt},
      {"--1", std::nullopt},
  };
  // Each failure prints its input in quotes, so blank-only inputs stay visible.
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(Helpers, HexToInt64) {
  struct Case {
    const char* text;
    int64_t value;
    bool ok;
  } cases[] = {
      {"", 0, true},
      {"1F", 31, true},
      {"1f", 31, true},
      {"x41", 65, false},
      {"7FFFFFFFFFFFFFFF", INT64_MAX, true},
      {"10000000000000000", 0, true},  // wraps
      {"ffffffffffffffff", -1, true},
  };
  for (const auto& c : cases) {
    // Seeded with a nonzero value to show that the output is written even for the empty text.
    int64_t v = 12345;
    EXPECT_EQ(HexToInt64(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(Helpers, BusyCursorNests) {
  platform::testing::ScopedScriptedUserInterface ui;
  // Starting from cursor 5 lets the last check show that the saved cursor comes back, not a
  // default.
  ui->SetScreenCursor(5);
  BeginWaitCursor();
  BeginWaitCursor();
  EXPECT_EQ(ui->ScreenCursor(), platform::kCursorHourGlass);
  EndWaitCursor();
  EXPECT_EQ(ui->ScreenCursor(), platform::kCursorHourGlass);
  EndWaitCursor();
  EXPECT_EQ(ui->ScreenCursor(), 5);
  EndWaitCursor();  // unmatched: nothing happens
  // Exactly three changes: the test's own set, the outer Begin and the outer End; the inner pair
  // and the unmatched End change nothing.
  EXPECT_EQ(ui->CursorChanges(), (std::vector<int>{5, platform::kCursorHourGlass, 5}));
}

TEST(Helpers, MessageBoxCursorAndFileManagerGoThroughTheUserInterface) {
  platform::testing::ScopedScriptedUserInterface ui;
  ui->Answer(platform::mb::kIdYes);
  EXPECT_EQ(ShowMessageBox("Czy zapisać?", "UWAGA!", platform::mb::kYesNo | platform::mb::kIconQuestion),
            platform::mb::kIdYes);
  EXPECT_EQ(ShowMessageBox("Drugi", "UWAGA!", platform::mb::kYesNo), platform::mb::kIdNo);  // script used up
  ASSERT_EQ(ui->Boxes().size(), 2u);
  EXPECT_EQ(ui->Boxes()[0].caption, "UWAGA!");

  ui->SetCursorPosition({10, 20});
  platform::ScreenPoint p;
  ASSERT_TRUE(CursorPosition(p));
  EXPECT_EQ(p.x, 10);
  // The second argument marks the position as unreadable, so CursorPosition returns false.
  ui->SetCursorPosition({}, false);
  EXPECT_FALSE(CursorPosition(p));

  EXPECT_TRUE(ShowFileInExplorer("/tmp/a.xml"));
  // The empty path never reaches the interface, so it is missing from ShownFiles below.
  EXPECT_FALSE(ShowFileInExplorer(""));
  ui->SetFileManagerAccepts(false);
  EXPECT_FALSE(ShowFileInExplorer("/tmp/b.xml"));
  // A call the file manager refused is still recorded; only the empty path is absent.
  EXPECT_EQ(ui->ShownFiles(), (std::vector<std::string>{"/tmp/a.xml", "/tmp/b.xml"}));
}

TEST(Helpers, TwoDigitYearsFallInTheWindow) {
  // In 2026 the window runs from 1931 to 2030.
  EXPECT_EQ(ExpandTwoDigitYear(30, 2026), 2030);
  // 31 lands on 1931, the window's first year, so it stays in the 1900s.
  EXPECT_EQ(ExpandTwoDigitYear(31, 2026), 1931);
  EXPECT_EQ(ExpandTwoDigitYear(0, 2026), 2000);
  EXPECT_EQ(ExpandTwoDigitYear(99, 2026), 1999);
}

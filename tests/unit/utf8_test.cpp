#include <gtest/gtest.h>

#include "common/utf8.h"

namespace kestrum {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Row {
    std::string_view text;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é € 😀
      {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
      {"\xC3", false},                                   // cut short
      {"\xE2\x82", false},
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ok\xC3(", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(is_valid_utf8(row.text), row.valid) << testing::PrintToString(row.text);
}

TEST(Utf8, DisplayableTextReplacesWhatNoDesktopShouldShow) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Row {
    std::string text, shown;
  };
  const Row rows[] = {
      {"Kestrum - Connected to h\xC3\xA9:8443 \xF0\x9F\x98\x80",
       "Kestrum - Connected to h\xC3\xA9:8443 \xF0\x9F\x98\x80"},
      {std::string("a\0b\tc\nd\x1F\x7F", 9), "a" + r + "b" + r + "c" + r + "d" + r + r},
      {"\xC2\x80\xC2\x9F\xC2\xA0", r + r + "\xC2\xA0"},  // C1; NBSP stays
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC\xE2\x81\xA6\xD8\x9C\xE2\x80\x8F",
       r + "evil" + r + r + r + r},  // bidi
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xEF\xB7\xAF\xEF\xB7\xB0",
       r + r + r + r + "\xEF\xB7\xB0"},
      {"\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", r + r},  // U+1FFFE, U+10FFFF
      {"\xFF ok \xC3", r + " ok " + r},             // not UTF-8
      {"\xED\xA0\x80", r + r + r},                  // a surrogate's bytes
  };
  for (const Row& row : rows) {
    std::string shown = displayable_text(row.text);
    EXPECT_EQ(shown, row.shown) << testing::PrintToString(row.text);
    EXPECT_TRUE(is_valid_utf8(shown));
    EXPECT_EQ(displayable_text(shown), shown);
  }
}

TEST(Utf8, Utf16PrefixCountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16_prefix_length("abc", 5), 3u);
  EXPECT_EQ(utf16_prefix_length("abc", 2), 2u);
  EXPECT_EQ(utf16_prefix_length("\xC3\xA9\xC3\xA9", 1), 2u);
  // 😀 takes two units: with room for three, "a😀" fits, "a😀b" does not.
  EXPECT_EQ(utf16_prefix_length("a\xF0\x9F\x98\x80"
                                "b",
                                3),
            5u);
  EXPECT_EQ(utf16_prefix_length("a\xF0\x9F\x98\x80"
                                "b",
                                2),
            1u);
}

}  // namespace
}  // namespace kestrum

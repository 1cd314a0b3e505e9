/*
 * Table tests for the UTF-8 helpers. They cover which byte strings count as well-formed, decoding
 * of one character, recognition of one- and two-byte control characters, and measuring a prefix in
 * UTF-16 units. Each row pairs input bytes with the expected answer, and the row's bytes are
 * printed when it fails.
 */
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

TEST(Utf8, DecodesOneCharacterOrNone) {
  struct Row {
    std::string_view text;
    char32_t code_point;
    std::size_t length;
  };
  const Row rows[] = {
      {"a", U'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE2\x82", 0, 0},      // cut short
      {"\xC0\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},  // surrogate
      {"\x80", 0, 0},
  };
  for (const Row& row : rows) {
    // A length of 0 signals failure. The code point is compared only when the length is non-zero,
    // since it carries no meaning otherwise.
    Utf8Char c = decode_utf8(row.text, 0);
    EXPECT_EQ(c.length, row.length) << testing::PrintToString(row.text);
    if (row.length) {
      EXPECT_EQ(c.code_point, row.code_point);
    }
  }
}

TEST(Utf8, ControlCharactersOfOneAndTwoBytes) {
  unsigned code = 0;
  // control_at returns the control's byte length at the given offset and writes its value to code.
  // It returns 0 for anything else, and code is then not checked.
  EXPECT_EQ(control_at("\x1b[", 0, code), 1u);
  EXPECT_EQ(code, 0x1Bu);
  EXPECT_EQ(control_at("\x7f", 0, code), 1u);
  EXPECT_EQ(control_at("\xC2\x9B", 0, code), 2u);  // CSI
  EXPECT_EQ(code, 0x9Bu);
  EXPECT_EQ(control_at("\xC2\xA0", 0, code), 0u);  // NBSP is no control
  EXPECT_EQ(control_at("a", 0, code), 0u);
}

TEST(Utf8, Utf16PrefixCountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16_prefix_length("abc", 5), 3u);
  EXPECT_EQ(utf16_prefix_length("abc", 2), 2u);
  // The result is a byte count: one two-byte character is one UTF-16 unit, so room for 1 unit
  // takes 2 bytes.
  EXPECT_EQ(utf16_prefix_length("\xC3\xA9\xC3\xA9", 1), 2u);
  // 😀 takes two units: with room for three, "a😀" fits, "a😀b" does not.
  EXPECT_EQ(utf16_prefix_length("a\xF0\x9F\x98\x80"
                                "b",
                                3),
            5u);
  // Two units hold "a" but only half of the emoji, so the emoji is left out whole and 1 byte
  // remains.
  EXPECT_EQ(utf16_prefix_length("a\xF0\x9F\x98\x80"
                                "b",
                                2),
            1u);
}

}  // namespace
}  // namespace kestrum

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

}  // namespace
}  // namespace kestrum

// What an agent's text looks like in a label or a tooltip, on every desktop.
#include "menu/shown_text.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace kestrum::menu {
namespace {

TEST(ShownText, DisplayableTextReplacesWhatNoDesktopShouldShow) {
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

TEST(ShownText, TruncateLabelCountsBytesAndNeverSplitsACharacter) {
  EXPECT_EQ(truncate_label(std::string(30, 'x')), std::string(30, 'x'));
  EXPECT_EQ(truncate_label(std::string(31, 'x')), std::string(27, 'x') + "...");
  // Byte 27 inside a two-byte character: cut before the character.
  std::string text = std::string(26, 'a') + "\xC3\xA9" + "bbbb";  // 32 bytes
  EXPECT_EQ(truncate_label(text), std::string(26, 'a') + "...");
  // 30 bytes of multi-byte text stay whole.
  std::string euros;
  for (int k = 0; k < 10; ++k)
    euros += "\xE2\x82\xAC";
  EXPECT_EQ(truncate_label(euros), euros);
  // Every cut of a text of mixed widths is valid UTF-8 and at most 30 bytes.
  std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (std::string s; s.size() < 60; s += mixed) {
    std::string label = truncate_label(s);
    EXPECT_TRUE(is_valid_utf8(label)) << s;
    EXPECT_LE(label.size(), 30u);
  }
}

TEST(ShownText, TooltipsKeepTheirLineBreaks) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  EXPECT_EQ(tooltip_shown("Managed by IT\nCall 555-0100"), "Managed by IT\nCall 555-0100");
  EXPECT_EQ(tooltip_shown("one\r\ntwo\rthree\tfour\x1b"), "one\ntwo" + r + "three" + r + "four" + r);
  EXPECT_EQ(displayable_text("a\nb"), "a" + r + "b");  // labels are one line
}

TEST(ShownText, TooltipsAreCutToTheNotificationAreasRoomInUtf16Units) {
  EXPECT_EQ(tooltip_shown("Kestrum - Disabled"), "Kestrum - Disabled");
  EXPECT_EQ(tooltip_shown(std::string(300, 'a')), std::string(127, 'a'));
  // Never half a surrogate pair: a character of two units that would end
  // at unit 128 is left out whole.
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(tooltip_shown(std::string(126, 'a') + emoji + "b"), std::string(126, 'a'));
  EXPECT_EQ(tooltip_shown(std::string(125, 'a') + emoji + "b"), std::string(125, 'a') + emoji);
  EXPECT_EQ(tooltip_shown(emoji + std::string(200, 'x')).size(), 4u + 125u);
}

// One rule names the server in the menu and in the tooltip.
TEST(ShownText, ServerHost) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"wss://mgmt.example.com:8443/ws", "mgmt.example.com:8443"},
      {"ws://h/", "h"},
      {"http://user@h:1?q=1/x", "user@h:1?q=1"},
      {"HTTPS://h/x", "h"},
      {"WSS://HOST/x", "HOST"},
      {"mgmt.example.com/agent", "mgmt.example.com"},
      {"no-slash-at-all", "no-slash-at-all"},
      {"//host/x", "host"},
      {"https://", ""},
      {"", ""},
  };
  for (auto [url, host] : rows)
    EXPECT_EQ(server_host(url), host) << url;
}

}  // namespace
}  // namespace kestrum::menu

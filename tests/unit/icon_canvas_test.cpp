/*
 * Checks the 32 px status icon drawn by draw_status_icon. The monitor outline and stand are the
 * same for all four states, each state puts its own white sign in a fixed area of its screen, and
 * bytes() lays pixels out as RGBA row by row. Pictures are compared as rows of letters that as_art
 * builds over inclusive rectangles.
 */
#include "icon/icon_canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kestrum::icon {
namespace {

const IconState kStates[] = {IconState::Connected, IconState::Reconnecting, IconState::Error,
                             IconState::Disabled};

// The picture as letters: '.' transparent, 'F' frame, 'S' screen, 'W' white.
std::vector<std::string> as_art(const IconCanvas& c, IconState state, int x0, int y0, int x1,
                                int y1) {
  std::vector<std::string> rows;
  for (int y = y0; y <= y1; ++y) {
    std::string row;
    for (int x = x0; x <= x1; ++x) {
      // Any colour outside the four expected ones becomes '?', so a stray shade shows up in the
      // failure output instead of matching a letter.
      Rgba p = c.pixel(x, y);
      row += p == Rgba{}                 ? '.'
             : p == kFrameColour         ? 'F'
             : p == screen_colour(state) ? 'S'
             : p == kWhite               ? 'W'
                                         : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(StatusIcon, TheMonitorIsTheSameForEveryState) {
  // The whole picture outside the screen, for every state.
  const std::vector<std::string> outline = {
      "................................",  // 0
      "..FFFFFFFFFFFFFFFFFFFFFFFFFFFF..",  // 1
      "..FFFFFFFFFFFFFFFFFFFFFFFFFFFF..",  // 2
      "..FFSSSSSSSSSSSSSSSSSSSSSSSSFF..",  // 3: screen from x 4 to 27
  };
  const std::vector<std::string> bottom = {
      "..FFSSSSSSSSSSSSSSSSSSSSSSSSFF..",  // 19
      "..FFFFFFFFFFFFFFFFFFFFFFFFFFFF..",  // 20
      "..FFFFFFFFFFFFFFFFFFFFFFFFFFFF..",  // 21
      ".............FFFFFF.............",  // 22
      ".............FFFFFF.............",  // 23
      ".............FFFFFF.............",  // 24
      ".............FFFFFF.............",  // 25
      "..........FFFFFFFFFFFF..........",  // 26
      "..........FFFFFFFFFFFF..........",  // 27
      "..........FFFFFFFFFFFF..........",  // 28
      "................................",  // 29
      "................................",  // 30
      "................................",  // 31
  };
  // Only rows 0 to 3 and 19 to 31 are compared whole; the screen between them differs by state.
  for (IconState state : kStates) {
    IconCanvas c = draw_status_icon(state);
    EXPECT_EQ(as_art(c, state, 0, 0, 31, 3), outline) << icon_state_name(state);
    EXPECT_EQ(as_art(c, state, 0, 19, 31, 31), bottom) << icon_state_name(state);
    // For rows 4 to 18 only the two outer columns on each side are checked, leaving x 4 to 27 to
    // the per-state test.
    for (int y = 4; y <= 18; ++y) {
      EXPECT_EQ(as_art(c, state, 0, y, 3, y)[0], "..FF");
      EXPECT_EQ(as_art(c, state, 28, y, 31, y)[0], "FF..");
    }
  }
}

TEST(StatusIcon, EachStateHasItsSignOnItsScreen) {
  struct Row {
    IconState state;
    std::vector<std::string> sign;  // x 9..22, y 7..17
  };
  // Each sign is 14 columns by 11 rows.
  const Row rows[] = {
      {IconState::Connected,
       {"SSSSSSSSSSSSSS", "SSSSSSSSSSWWSS", "SSSSSSSSSWWSSS", "SSSSSSSSWWSSSS", "SSSSSSSWWSSSSS",
        "SSWWSSWWSSSSSS", "SSSWWWWSSSSSSS", "SSSSWWSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS",
        "SSSSSSSSSSSSSS"}},
      {IconState::Reconnecting,
       {"SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SWWSSSWWSSSWWS", "SWWSSSWWSSSWWS",
        "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS",
        "SSSSSSSSSSSSSS"}},
      {IconState::Error,
       {"SSSSSSSSSSSSSS", "SSWWSSSSSWWSSS", "SSSWWSSSWWSSSS", "SSSSWWSWWSSSSS", "SSSSSWWWSSSSSS",
        "SSSSSWWWSSSSSS", "SSSSWWSWWSSSSS", "SSSWWSSSWWSSSS", "SSWWSSSSSWWSSS", "SWWSSSSSSSWWSS",
        "SSSSSSSSSSSSSS"}},
      {IconState::Disabled,
       {"SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSWWWWWWWWWWSS", "SSWWWWWWWWWWSS",
        "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS",
        "SSSSSSSSSSSSSS"}},
  };
  for (const Row& row : rows) {
    IconCanvas c = draw_status_icon(row.state);
    EXPECT_EQ(as_art(c, row.state, 9, 7, 22, 17), row.sign) << icon_state_name(row.state);
    // Nothing white strays outside that area of the screen.
    for (int y = 3; y <= 19; ++y) {
      for (int x = 4; x <= 27; ++x) {
        if (x >= 9 && x <= 22 && y >= 7 && y <= 17) continue;
        EXPECT_EQ(c.pixel(x, y), screen_colour(row.state)) << x << "," << y;
      }
    }
  }
}

// The order of the bytes the notification area is handed: red, green, blue,
// alpha; top row first, left to right.
TEST(StatusIcon, ByteLayout) {
  const IconCanvas canvas = draw_status_icon(IconState::Connected);
  const auto& bytes = canvas.bytes();
  // 32 x 32 pixels at four bytes each gives 4096.
  ASSERT_EQ(bytes.size(), 4096u);
  const Rgba screen = screen_colour(IconState::Connected);
  // The byte offset of pixel (x, y) is (y * 32 + x) * 4, here (96 + 4) * 4 = 400.
  const std::size_t at = (3 * 32 + 4) * 4;  // (4, 3): the screen's corner
  EXPECT_EQ((std::array<int, 4>{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]}),
            (std::array<int, 4>{screen.r, screen.g, screen.b, 255}));
  const std::size_t frame = (1 * 32 + 2) * 4;  // (2, 1): the frame's corner
  EXPECT_EQ(bytes[frame], kFrameColour.r);
  // frame - 1 = 135 is the last byte, alpha, of pixel (1, 1), whose bytes start at (32 + 1) * 4 =
  // 132.
  EXPECT_EQ(bytes[frame - 1], 0);  // (1, 1) is transparent
}

}  // namespace
}  // namespace kestrum::icon

// The status pictures for light, dark and either bars: legible on the bars
// they are for, crisp at the small sizes, the reference drawing at 32 px.
#include "icon/icon_looks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "support/contrast.h"

namespace kestrum::icon {
namespace {

using test::contrast_ratio;
using test::outline_contrast;

constexpr IconState kStates[] = {IconState::Connected, IconState::Reconnecting, IconState::Error,
                                 IconState::Disabled};
constexpr Rgba kLightBar{0xF3, 0xF3, 0xF3, 255};
constexpr Rgba kDarkBar{0x20, 0x20, 0x20, 255};

TEST(IconLooks, ContrastRatio) {
  EXPECT_NEAR(contrast_ratio({0, 0, 0, 255}, {255, 255, 255, 255}), 21.0, 0.01);
  EXPECT_NEAR(contrast_ratio(kFrameColour, kFrameColour), 1.0, 1e-9);
  // The reference frame against the dark bars seen: about 1.1 to 1.3.
  EXPECT_LT(contrast_ratio(kFrameColour, {36, 36, 36, 255}), 1.3);
  EXPECT_GT(contrast_ratio(kFrameColour, kLightBar), 13.0);
}

// WCAG 2.1 asks 3:1 for the parts of a graphic needed to understand it:
// every look holds it against every bar it is used on, at every size a
// shell asks for.
TEST(IconLooks, EveryLookStandsOutFromTheBarsItIsFor) {
  struct Row {
    IconTheme theme;
    Rgba bar;
    const char* name;
  };
  const Row rows[] = {{IconTheme::LightBar, kLightBar, "light look, light bar"},
                      {IconTheme::DarkBar, kDarkBar, "dark look, dark bar"},
                      {IconTheme::DarkBar, {36, 36, 36, 255}, "dark look, GNOME's bar"},
                      {IconTheme::AnyBar, kLightBar, "either look, light bar"},
                      {IconTheme::AnyBar, kDarkBar, "either look, dark bar"},
                      {IconTheme::AnyBar, {36, 36, 36, 255}, "either look, GNOME's bar"}};
  for (const Row& row : rows) {
    for (IconState state : kStates) {
      for (int size : {16, 20, 22, 24, 32, 40, 48}) {
        // The look for either bar goes to panels, which ask for 16 to 32 px
        // (Windows, at 125 % scale and up, asks for the light or dark look).
        if (row.theme == IconTheme::AnyBar && size > 32) continue;
        double contrast = outline_contrast(status_picture(state, row.theme, size), row.bar);
        EXPECT_GE(contrast, 3.0) << row.name << ", " << icon_state_name(state) << " at " << size;
      }
    }
  }
  // What the rule is there for: the reference picture on a dark bar.
  EXPECT_LT(
      outline_contrast(status_picture(IconState::Connected, IconTheme::LightBar, 16), kDarkBar),
      1.5);
}

// At 16, 20 and 24 px every pixel is one of the picture's own colours (no
// averaged, soft pixels) and the sign is white, inside the screen, and big
// enough to tell the states apart.
TEST(IconLooks, TheSmallSizesAreOnThePixelGrid) {
  for (IconTheme theme : {IconTheme::LightBar, IconTheme::DarkBar, IconTheme::AnyBar}) {
    for (int size : kGridSizes) {
      std::set<std::string> pictures;
      for (IconState state : kStates) {
        IconPixels p = status_picture(state, theme, size);
        ASSERT_EQ(p.size, size);
        const Rgba screen = screen_colour(state);
        const std::set<std::tuple<int, int, int, int>> palette = {
            {0, 0, 0, 0},
            {kFrameColour.r, kFrameColour.g, kFrameColour.b, 255},
            {kLightFrameColour.r, kLightFrameColour.g, kLightFrameColour.b, 255},
            {kHaloColour.r, kHaloColour.g, kHaloColour.b, 255},
            {screen.r, screen.g, screen.b, 255},
            {255, 255, 255, 255}};
        int white = 0, on_screen = 0;
        for (int y = 0; y < size; ++y) {
          for (int x = 0; x < size; ++x) {
            Rgba c = p.pixel(x, y);
            EXPECT_TRUE(palette.count({c.r, c.g, c.b, c.a}))
                << icon_theme_name(theme) << " " << icon_state_name(state) << " " << size
                << ": a soft pixel at " << x << "," << y;
            if (c == kWhite) {
              ++white;
              // The sign sits on the screen: its four neighbours are white
              // or screen, never frame or background.
              bool inside = true;
              for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                Rgba n = p.pixel(x + dx, y + dy);
                inside &= n == kWhite || n == screen;
              }
              on_screen += inside;
            }
          }
        }
        EXPECT_GE(white, size / 2) << icon_state_name(state) << " " << size;
        EXPECT_EQ(on_screen, white) << icon_state_name(state) << " " << size;
        pictures.emplace(p.rgba.begin(), p.rgba.end());
      }
      EXPECT_EQ(pictures.size(), 4u) << "four different pictures at " << size;
    }
  }
}

TEST(IconLooks, ThirtyTwoPixelsIsTheReferenceDrawing) {
  for (IconState state : kStates) {
    IconPixels reference = to_pixels(draw_status_icon(state));
    EXPECT_EQ(status_picture(state, IconTheme::LightBar, 32), reference);
    // The dark look: the same picture, the frame and stand light.
    IconPixels dark = status_picture(state, IconTheme::DarkBar, 32);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        Rgba s = reference.pixel(x, y);
        EXPECT_EQ(dark.pixel(x, y), s == kFrameColour ? kLightFrameColour : s) << x << "," << y;
      }
    }
    // The look for either bar: the same picture in a one-pixel halo.
    IconPixels any = status_picture(state, IconTheme::AnyBar, 32);
    EXPECT_EQ(any.pixel(2, 1), kFrameColour);
    EXPECT_EQ(any.pixel(1, 1), kHaloColour);
    EXPECT_EQ(any.pixel(2, 0), kHaloColour);
    EXPECT_EQ(any.pixel(12, 22), kHaloColour);  // beside the neck
    EXPECT_EQ(any.pixel(0, 0).a, 0);
    EXPECT_EQ(any.pixel(15, 30).a, 0);
  }
}

}  // namespace
}  // namespace kestrum::icon

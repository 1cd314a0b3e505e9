// The status icon's pictures: a small monitor whose screen takes the colour
// of the state and carries a white sign, drawn pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrum::icon {

enum class IconState { Connected, Reconnecting, Error, Disabled };

// The state's name for log lines and file names ("Connected", ...).
std::string_view icon_state_name(IconState state);

// What the picture shows, in words, for those who cannot see it (a screen
// reader's description of the icon): "Kestrum - Connected", ...
std::string_view icon_description(IconState state);

inline constexpr int kIconSize = 32;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// 32 x 32 pixels, RGBA, top row first; every byte starts at 0 (transparent).
class IconCanvas {
 public:
  // Paints every pixel with x0 <= x <= x1 and y0 <= y <= y1, opaque; pixels
  // outside the canvas are skipped.
  void fill(int x0, int y0, int x1, int y1, Rgba colour);
  // Paints one pixel white.
  void set_white(int x, int y);

  Rgba pixel(int x, int y) const;
  const std::array<std::uint8_t, kIconSize * kIconSize * 4>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kIconSize * kIconSize * 4> bytes_{};
};

// The screen colour of a state.
Rgba screen_colour(IconState state);
// Per-file constants, not inline: mingw's linker, optimising across files,
// warns about the shared symbol an inline one makes.
constexpr Rgba kFrameColour{30, 41, 59, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Draws the picture for `state` on a fresh canvas.
IconCanvas draw_status_icon(IconState state);

}  // namespace kestrum::icon

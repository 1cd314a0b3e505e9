/*
 * Names each status state and draws its 32 px picture on an IconCanvas. fill paints opaque
 * rectangles clipped to the canvas. draw_status_icon layers the monitor's frame, its
 * state-coloured screen, neck and foot, then a white sign for the state. Later fills overwrite
 * earlier ones, so the sign has to come after the screen.
 */
#include "icon/icon_canvas.h"

namespace kestrum::icon {

std::string_view icon_state_name(IconState state) {
  switch (state) {
    case IconState::Connected:
      return "Connected";
    case IconState::Reconnecting:
      return "Reconnecting";
    case IconState::Error:
      return "Error";
    case IconState::Disabled:
      return "Disabled";
  }
  // Reached only for a value outside the enum's four, which falls back to the Disabled name.
  return "Disabled";
}

std::string_view icon_description(IconState state) {
  switch (state) {
    case IconState::Connected:
      return "Kestrum - Connected";
    case IconState::Reconnecting:
      return "Kestrum - Reconnecting";
    case IconState::Error:
      return "Kestrum - Error";
    case IconState::Disabled:
      return "Kestrum - Disabled";
  }
  return "Kestrum - Disabled";
}

void IconCanvas::fill(int x0, int y0, int x1, int y1, Rgba colour) {
  // Alpha is forced to 255, so every painted pixel is opaque whatever colour is passed.
  colour.a = 255;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Clipping is done per pixel: fill(-2, 0, 1, 0) paints only x 0 and 1.
      if (x < 0 || y < 0 || x >= kIconSize || y >= kIconSize) continue;
      std::size_t at = static_cast<std::size_t>((y * kIconSize + x) * 4);
      bytes_[at] = colour.r;
      bytes_[at + 1] = colour.g;
      bytes_[at + 2] = colour.b;
      bytes_[at + 3] = colour.a;
    }
  }
}

void IconCanvas::set_white(int x, int y) {
  fill(x, y, x, y, kWhite);
}

Rgba IconCanvas::pixel(int x, int y) const {
  // There is no clipping here, so callers keep x and y in 0..31; (3, 1) reads bytes 140 to 143.
  std::size_t at = static_cast<std::size_t>((y * kIconSize + x) * 4);
  return {bytes_[at], bytes_[at + 1], bytes_[at + 2], bytes_[at + 3]};
}

Rgba screen_colour(IconState state) {
  switch (state) {
    case IconState::Connected:
      return {34, 197, 94, 255};
    case IconState::Reconnecting:
      return {234, 179, 8, 255};
    case IconState::Error:
      return {239, 68, 68, 255};
    case IconState::Disabled:
      return {107, 114, 128, 255};
  }
  return {107, 114, 128, 255};
}

IconCanvas draw_status_icon(IconState state) {
  IconCanvas c;
  // The monitor: frame, screen, neck, foot.
  c.fill(2, 1, 29, 21, kFrameColour);
  // Inset two pixels in the frame, leaving a border at x 2-3 and 28-29 and y 1-2 and 20-21.
  c.fill(4, 3, 27, 19, screen_colour(state));
  c.fill(13, 22, 18, 25, kFrameColour);
  c.fill(10, 26, 21, 28, kFrameColour);

  switch (state) {
    case IconState::Connected: {
      // A check mark of nine two-pixel runs.
      static constexpr int kRuns[9][2] = {{11, 12}, {12, 13}, {13, 14}, {14, 13}, {15, 12},
                                          {16, 11}, {17, 10}, {18, 9},  {19, 8}};
      for (const auto& run : kRuns)
        c.fill(run[0], run[1], run[0] + 1, run[1], kWhite);
      break;
    }
    case IconState::Reconnecting:
      for (int x : {10, 15, 20})
        c.fill(x, 10, x + 1, 11, kWhite);
      break;
    case IconState::Error:
      // Two diagonals, each two pixels wide.
      for (int i = 0; i <= 8; ++i) {
        // Rows 8 to 16: one stroke runs right-down from x 11-12, the other left-down from x 18-19,
        // and they meet at x 15-16 on row 12.
        int y = 8 + i;
        c.set_white(11 + i, y);
        c.set_white(12 + i, y);
        c.set_white(19 - i, y);
        c.set_white(18 - i, y);
      }
      break;
    case IconState::Disabled:
      // A 10 x 2 bar, x 11 to 20 on rows 10-11.
      c.fill(11, 10, 20, 11, kWhite);
      break;
  }
  return c;
}

}  // namespace kestrum::icon

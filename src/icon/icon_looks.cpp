#include "icon/icon_looks.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kestrum::icon {
namespace {

struct Rect {
  int x0, y0, x1, y1;
};

// One picture on the pixel grid: the monitor's parts and the four signs.
struct Grid {
  int size;
  Rect frame, screen, neck, foot;
  // The check mark as runs of pixels: {row, first x, last x}.
  std::vector<std::array<int, 3>> check;
  std::vector<Rect> dots;
  // The cross: rows `cross_top` on, `cross_rows` of them, diagonals
  // `cross_width` wide, from `cross_left` and from `cross_right` inward.
  int cross_top, cross_rows, cross_width, cross_left, cross_right;
  Rect bar;
};

// Each size drawn by hand, proportioned as the 32 px drawing: a frame one
// pixel wide at 16 and 20 px and two at 22 and 24, the stand centred under
// it, and signs centred on the screen with strokes of whole pixels.
const Grid kGrids[] = {
    {16,
     {1, 1, 14, 11},
     {2, 2, 13, 10},
     {7, 12, 8, 12},
     {5, 13, 10, 14},
     {{3, 10, 11}, {4, 9, 10}, {5, 8, 9}, {6, 4, 5}, {6, 7, 8}, {7, 5, 7}, {8, 6, 6}},
     {{4, 5, 5, 6}, {7, 5, 8, 6}, {10, 5, 11, 6}},
     4,
     5,
     1,
     5,
     10,
     {4, 6, 11, 6}},
    {20,
     {1, 1, 18, 13},
     {2, 2, 17, 12},
     {8, 14, 11, 15},
     {6, 16, 13, 17},
     {{4, 13, 14}, {5, 12, 13}, {6, 11, 12}, {7, 6, 7}, {7, 10, 11}, {8, 7, 10}, {9, 8, 9}},
     {{5, 6, 6, 7}, {9, 6, 10, 7}, {13, 6, 14, 7}},
     4,
     6,
     2,
     6,
     13,
     {6, 6, 13, 7}},
    {22,
     {1, 1, 20, 15},
     {3, 3, 18, 13},
     {9, 16, 12, 17},
     {6, 18, 15, 19},
     {{5, 14, 15}, {6, 13, 14}, {7, 12, 13}, {8, 7, 8}, {8, 11, 12}, {9, 8, 11}, {10, 9, 10}},
     {{6, 7, 7, 8}, {10, 7, 11, 8}, {14, 7, 15, 8}},
     5,
     6,
     2,
     7,
     14,
     {7, 7, 14, 8}},
    {24,
     {1, 1, 22, 16},
     {3, 3, 20, 14},
     {10, 17, 13, 18},
     {7, 19, 16, 21},
     {{5, 15, 16},
      {6, 14, 15},
      {7, 13, 14},
      {8, 8, 9},
      {8, 12, 13},
      {9, 9, 10},
      {9, 11, 12},
      {10, 10, 11}},
     {{6, 8, 7, 9}, {11, 8, 12, 9}, {16, 8, 17, 9}},
     5,
     7,
     2,
     8,
     15,
     {7, 8, 16, 9}},
};

void fill(IconPixels& p, Rect r, Rgba colour) {
  for (int y = std::max(r.y0, 0); y <= r.y1 && y < p.size; ++y) {
    for (int x = std::max(r.x0, 0); x <= r.x1 && x < p.size; ++x) {
      std::size_t at = static_cast<std::size_t>((y * p.size + x) * 4);
      p.rgba[at] = colour.r;
      p.rgba[at + 1] = colour.g;
      p.rgba[at + 2] = colour.b;
      p.rgba[at + 3] = colour.a;
    }
  }
}

IconPixels draw_grid(const Grid& g, IconState state, Rgba frame) {
  IconPixels p{g.size, std::vector<std::uint8_t>(static_cast<std::size_t>(g.size * g.size * 4))};
  fill(p, g.frame, frame);
  fill(p, g.screen, screen_colour(state));
  fill(p, g.neck, frame);
  fill(p, g.foot, frame);
  switch (state) {
    case IconState::Connected:
      for (const auto& [y, x0, x1] : g.check)
        fill(p, {x0, y, x1, y}, kWhite);
      break;
    case IconState::Reconnecting:
      for (const Rect& dot : g.dots)
        fill(p, dot, kWhite);
      break;
    case IconState::Error:
      for (int i = 0; i < g.cross_rows; ++i) {
        int y = g.cross_top + i;
        fill(p, {g.cross_left + i, y, g.cross_left + i + g.cross_width - 1, y}, kWhite);
        fill(p, {g.cross_right - i - g.cross_width + 1, y, g.cross_right - i, y}, kWhite);
      }
      break;
    case IconState::Disabled:
      fill(p, g.bar, kWhite);
      break;
  }
  return p;
}

// The frame and stand, drawn in the frame colour, in `colour` instead.
void recolour_frame(IconPixels& p, Rgba colour) {
  for (std::size_t at = 0; at < p.rgba.size(); at += 4) {
    if (p.rgba[at] == kFrameColour.r && p.rgba[at + 1] == kFrameColour.g &&
        p.rgba[at + 2] == kFrameColour.b && p.rgba[at + 3] == 255) {
      p.rgba[at] = colour.r;
      p.rgba[at + 1] = colour.g;
      p.rgba[at + 2] = colour.b;
    }
  }
}

// A one-pixel ring of `colour` around everything drawn (its eight
// neighbours), where nothing is drawn.
void add_halo(IconPixels& p, Rgba colour) {
  const IconPixels drawn = p;
  for (int y = 0; y < p.size; ++y) {
    for (int x = 0; x < p.size; ++x) {
      if (drawn.pixel(x, y).a != 0) continue;
      bool beside = false;
      for (int dy = -1; dy <= 1 && !beside; ++dy) {
        for (int dx = -1; dx <= 1 && !beside; ++dx) {
          int nx = x + dx, ny = y + dy;
          beside = nx >= 0 && ny >= 0 && nx < p.size && ny < p.size && drawn.pixel(nx, ny).a != 0;
        }
      }
      if (beside) fill(p, {x, y, x, y}, colour);
    }
  }
}

}  // namespace

std::string_view icon_theme_name(IconTheme theme) {
  switch (theme) {
    case IconTheme::LightBar:
      return "light";
    case IconTheme::DarkBar:
      return "dark";
    case IconTheme::AnyBar:
      return "any";
  }
  return "light";
}

IconPixels status_picture(IconState state, IconTheme theme, int size) {
  IconPixels picture;
  const Grid* grid = nullptr;
  for (const Grid& g : kGrids) {
    if (g.size == size) grid = &g;
  }
  if (grid) {
    picture = draw_grid(*grid, state, kFrameColour);
  } else if (size == kIconSize) {
    picture = to_pixels(draw_status_icon(state));
  } else {
    return resample(status_picture(state, theme, kIconSize), size);
  }
  if (theme == IconTheme::DarkBar) recolour_frame(picture, kLightFrameColour);
  if (theme == IconTheme::AnyBar) add_halo(picture, kHaloColour);
  return picture;
}

}  // namespace kestrum::icon

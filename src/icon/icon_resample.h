// The status pictures at the sizes a display asks for. The 32 x 32 canvas
// stays the one drawing; other sizes are made from it by area averaging, so
// that thin strokes stay continuous where dropping pixels would break them.
#pragma once

#include <cstdint>
#include <vector>

#include "icon/icon_canvas.h"

namespace kestrum::icon {

// A square RGBA picture (straight alpha), top row first.
struct IconPixels {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // size * size * 4 bytes

  Rgba pixel(int x, int y) const;
  friend bool operator==(const IconPixels&, const IconPixels&) = default;
};

// The canvas at `size` x `size` pixels (1 to 1024): each pixel is the
// average of the canvas area it covers, weighted by how much of each canvas
// pixel it covers, with colour premultiplied by alpha while averaging (so
// transparent neighbours do not darken the edges). 32 gives the canvas
// itself; multiples of 32 repeat its pixels.
IconPixels resample(const IconCanvas& canvas, int size);
IconPixels resample(const IconPixels& source, int size);

// The canvas as pixels of its own size.
IconPixels to_pixels(const IconCanvas& canvas);

}  // namespace kestrum::icon

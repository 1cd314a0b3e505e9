// How well a picture stands out from the bar it sits on, as the looks'
// tests measure it.
#pragma once

#include "icon/icon_canvas.h"
#include "icon/icon_resample.h"

namespace kestrum::test {

using icon::IconPixels;
using icon::Rgba;

// The WCAG 2.1 contrast ratio of two opaque colours (1 to 21).
double contrast_ratio(Rgba a, Rgba b);

// The lowest contrast with a bar of colour `bar` of the picture's outline:
// from every transparent pixel, in each of the eight directions, the first
// opaque pixel that shows on the bar. A pixel nearly the bar's colour (a
// halo on a bar of its colour) does not show, up to `depth` of them, and
// partly transparent pixels (the soft edge of an averaged picture) are
// passed over.
double outline_contrast(const IconPixels& picture, Rgba bar, int depth = 2);

}  // namespace kestrum::test

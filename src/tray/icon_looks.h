// The status pictures as a bar shows them: for a light bar (the specified
// picture), a dark bar (the frame and stand drawn light) or a bar of either
// kind (the specified picture inside a light halo: a light bar hides the
// halo and shows the dark frame, a dark bar shows the halo). At 16, 20, 22
// and 24 px each is drawn on the pixel grid, with whole-pixel strokes; at 32
// it is the specified drawing; other sizes are averaged from the 32 px one.
#pragma once

#include <string_view>

#include "tray/icon_canvas.h"
#include "tray/icon_resample.h"

namespace kestrum::tray {

enum class IconTheme { LightBar, DarkBar, AnyBar };

// "light", "dark" or "any", for file names.
std::string_view icon_theme_name(IconTheme theme);

// The frame and stand on dark bars (slate 200), and the halo of the
// any-bar picture.
inline constexpr Rgba kLightFrameColour{226, 232, 240, 255};
inline constexpr Rgba kHaloColour{241, 245, 249, 255};

// The sizes drawn on the pixel grid.
inline constexpr int kGridSizes[] = {16, 20, 22, 24};

// The picture of `state` for `theme` at `size` px.
IconPixels status_picture(IconState state, IconTheme theme, int size);

// The WCAG 2.1 contrast ratio of two opaque colours (1 to 21).
double contrast_ratio(Rgba a, Rgba b);

// The lowest contrast with a bar of colour `bar` of the picture's outline:
// from every transparent pixel, in each of the eight directions, the first
// opaque pixel that shows on the bar. A pixel nearly the bar's colour (a
// halo on a bar of its colour) does not show, up to `depth` of them, and
// partly transparent pixels (the soft edge of an averaged picture) are
// passed over.
double outline_contrast(const IconPixels& picture, Rgba bar, int depth = 2);

}  // namespace kestrum::tray

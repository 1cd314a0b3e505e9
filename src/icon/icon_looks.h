// The status pictures as a bar shows them: for a light bar (the reference
// picture, the 32 px drawing), a dark bar (the frame and stand drawn light)
// or a bar of either kind (the reference picture inside a light halo: a
// light bar hides the halo and shows the dark frame, a dark bar shows the
// halo). At 16, 20, 22 and 24 px each is drawn on the pixel grid, with
// whole-pixel strokes; at 32 it is the reference drawing; other sizes are
// averaged from the 32 px one.
#pragma once

#include <string_view>

#include "icon/icon_canvas.h"
#include "icon/icon_resample.h"

namespace kestrum::icon {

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

}  // namespace kestrum::icon

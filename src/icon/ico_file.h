// Windows icon files (.ico), as the exe embeds its program icon.
#pragma once

#include <cstdint>
#include <vector>

#include "icon/icon_resample.h"

namespace kestrum::icon {

// The sizes of the program icon in the exe (pixels).
inline constexpr int kProgramIconSizes[] = {16, 20, 24, 32, 48, 256};

// A Windows icon file (.ico) holding `images`, each as a 32-bit bitmap with
// its transparency mask, in the order given.
std::vector<std::uint8_t> make_ico(const std::vector<IconPixels>& images);

// The program icon: the connected picture at every kProgramIconSizes size.
std::vector<std::uint8_t> program_icon_file();

}  // namespace kestrum::icon

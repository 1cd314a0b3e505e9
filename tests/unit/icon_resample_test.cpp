#include "icon/icon_resample.h"

#include "icon/ico_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <utility>

namespace kestrum::icon {
namespace {

const IconState kStates[] = {IconState::Connected, IconState::Reconnecting, IconState::Error,
                             IconState::Disabled};

TEST(Resample, SizesAndExactScales) {
  const IconCanvas canvas = draw_status_icon(IconState::Error);
  for (int size : {16, 20, 22, 24, 32, 48, 256}) {
    IconPixels p = resample(canvas, size);
    EXPECT_EQ(p.size, size);
    EXPECT_EQ(p.rgba.size(), static_cast<std::size_t>(size * size * 4)) << size;
  }
  // 32 is the canvas itself; 256 repeats each canvas pixel 8 x 8 times.
  IconPixels same = resample(canvas, 32);
  EXPECT_TRUE(std::equal(same.rgba.begin(), same.rgba.end(), canvas.bytes().begin()));
  IconPixels big = resample(canvas, 256);
  for (int y = 0; y < 256; y += 7)
    for (int x = 0; x < 256; x += 5)
      ASSERT_EQ(big.pixel(x, y), canvas.pixel(x / 8, y / 8)) << x << "," << y;
}

// Where a pixel covers only opaque canvas pixels it stays opaque, where it
// covers only transparent ones it stays transparent, and where it covers the
// frame and the background its colour is the frame's, not a darker blend.
TEST(Resample, OpaqueStaysOpaqueAndEdgesKeepTheirColour) {
  for (IconState state : kStates) {
    const IconCanvas canvas = draw_status_icon(state);
    for (int size : {16, 20, 24}) {
      IconPixels p = resample(canvas, size);
      const double scale = 32.0 / size;
      for (int dy = 0; dy < size; ++dy) {
        for (int dx = 0; dx < size; ++dx) {
          std::set<int> alphas;
          bool frame_or_clear = true;
          for (int sy = static_cast<int>(dy * scale); sy < (dy + 1) * scale; ++sy) {
            for (int sx = static_cast<int>(dx * scale); sx < (dx + 1) * scale; ++sx) {
              Rgba c = canvas.pixel(sx, sy);
              alphas.insert(c.a);
              if (c != kFrameColour && c.a != 0) frame_or_clear = false;
            }
          }
          Rgba got = p.pixel(dx, dy);
          if (alphas == std::set<int>{255}) {
            EXPECT_EQ(got.a, 255) << size << ":" << dx << "," << dy;
          }
          if (alphas == std::set<int>{0}) {
            EXPECT_EQ(got.a, 0) << size << ":" << dx << "," << dy;
          }
          if (frame_or_clear && got.a > 0) {
            EXPECT_EQ(got, (Rgba{30, 41, 59, got.a})) << size << ":" << dx << "," << dy;
          }
        }
      }
    }
  }
}

TEST(Resample, TheSmallCheckMarkIsOneConnectedStroke) {
  // Pixels of the 16 px screen that the white stroke lightens, gathered by
  // 4-neighbour flood fill from the first one: it must reach them all.
  const Rgba green = screen_colour(IconState::Connected);
  IconPixels p = resample(draw_status_icon(IconState::Connected), 16);
  std::set<std::pair<int, int>> stroke;
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 14; ++x)
      if (p.pixel(x, y) != green) stroke.insert({x, y});
  ASSERT_GE(stroke.size(), 5u);
  std::set<std::pair<int, int>> reached{*stroke.begin()};
  std::vector<std::pair<int, int>> todo{*stroke.begin()};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    for (auto [nx, ny] : {std::pair{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}}) {
      if (stroke.count({nx, ny}) && reached.insert({nx, ny}).second) todo.push_back({nx, ny});
    }
  }
  EXPECT_EQ(reached, stroke);
}

TEST(ProgramIcon, TheFileHoldsEverySizeAndTheCommittedOneIsWhatTheCodeMakes) {
  const std::vector<std::uint8_t> made = program_icon_file();
  auto u16 = [&](std::size_t at) { return made[at] | made[at + 1] << 8; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  ASSERT_EQ(u16(2), 1);  // an icon
  ASSERT_EQ(u16(4), 6);  // six images
  std::size_t end = 0;
  for (int k = 0; k < 6; ++k) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(k);
    const int size = kProgramIconSizes[k];
    EXPECT_EQ(made[entry], size == 256 ? 0 : size);
    EXPECT_EQ(u16(entry + 6), 32);
    const std::uint32_t bytes = u32(entry + 8), offset = u32(entry + 12);
    if (size == 256) {
      // A PNG (its pixels are checked by program_icon_test.py).
      EXPECT_EQ(u32(offset), 0x474E5089u);  // "\x89PNG"
      EXPECT_LT(bytes, 16384u);
    } else {
      EXPECT_EQ(bytes,
                40u + size * size * 4u + static_cast<std::uint32_t>((size + 31) / 32 * 4 * size));
      EXPECT_EQ(u32(offset + 8), static_cast<std::uint32_t>(2 * size));  // colour and mask
    }
    end = offset + bytes;
  }
  EXPECT_EQ(end, made.size());

  std::ifstream file(KESTRUM_PROGRAM_ICON, std::ios::binary);
  ASSERT_TRUE(file) << "missing " << KESTRUM_PROGRAM_ICON;
  std::vector<std::uint8_t> committed((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
  EXPECT_TRUE(committed == made)
      << "the committed program icon is stale: regenerate it with kestrum-icons";
}

}  // namespace
}  // namespace kestrum::icon

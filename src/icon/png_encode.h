// PNG files of the icon's pictures, made by the core itself (no library):
// 8-bit RGBA, each row filtered as it compresses best, deflated with the
// fixed Huffman codes and LZ77 matches. The same pixels always give the same
// bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "icon/icon_resample.h"

namespace kestrum::icon {

// The PNG file of `image`.
std::vector<std::uint8_t> encode_png(const IconPixels& image);
// The PNG file of `width` x `height` RGBA pixels, rows top first.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height);

// The zlib stream (RFC 1950) of `data`, deflated (RFC 1951).
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data);

}  // namespace kestrum::icon

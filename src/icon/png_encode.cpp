/*
 * Turns RGBA pixels into PNG file bytes without a library. encode_png gives each row the PNG
 * filter whose output has the smallest signed-magnitude sum, and passes all filtered rows to
 * zlib_compress. zlib_compress deflates them as one fixed-Huffman block of literals and greedy
 * LZ77 matches, using BitWriter to pack bits in deflate's order. chunk then wraps the header, the
 * data and the end marker with their lengths and CRCs.
 */
#include "icon/png_encode.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace kestrum::icon {
namespace {

// Deflate's bits go out least significant first; Huffman codes are sent
// most significant bit first.
class BitWriter {
 public:
  // Sends the low `count` bits of value, lowest first; used_ is the next free bit in the last
  // byte, and a fresh byte is appended when it wraps to 0. For example, bits(0b101, 3) on an empty
  // writer gives the byte 0x05.
  void bits(std::uint32_t value, int count) {
    for (int k = 0; k < count; ++k) {
      if (used_ == 0) out_.push_back(0);
      out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> k) & 1u) << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Deflate sends Huffman codes highest bit first, so each bit is passed to bits singly.
  void code(std::uint32_t value, int count) {
    for (int k = count - 1; k >= 0; --k)
      bits((value >> k) & 1u, 1);
  }
  // The last byte's unused high bits stay zero, which serves as the stream's padding before the
  // Adler-32.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  int used_ = 0;
};

// The fixed literal/length code (RFC 1951, 3.2.6).
void literal_or_length(BitWriter& w, unsigned symbol) {
  // Symbols 0-143 take 8 bits from 0x30, 144-255 take 9 bits from 0x190, 256-279 take 7 bits from
  // 0, and 280-287 take 8 bits from 0xC0; for example, 'A' (65) becomes 0x71 in 8 bits.
  if (symbol < 144) {
    w.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + symbol - 280, 8);
  }
}

// Entry i is the shortest length that symbol 257+i codes; kLengthExtra gives how many extra bits
// select within its range.
constexpr std::array<unsigned, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<unsigned, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks down to the largest base not above the value, so length must be 3 to 258. Length 20 finds
// base 19 at index 12, giving symbol 269 with 2 extra bits of value 1. Fixed distance codes are
// the 5-bit index itself: distance 100 gives code 13 and 5 extra bits of value 3.
void match(BitWriter& w, unsigned length, unsigned distance) {
  std::size_t l = kLengthBase.size() - 1;
  while (kLengthBase[l] > length)
    --l;
  literal_or_length(w, 257 + static_cast<unsigned>(l));
  w.bits(length - kLengthBase[l], kLengthExtra[l]);
  std::size_t d = kDistanceBase.size() - 1;
  while (kDistanceBase[d] > distance)
    --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  w.bits(distance - kDistanceBase[d], kDistanceExtra[d]);
}

std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// Reflected CRC-32, one bit per step: 0u - (crc & 1) is all ones only when the low bit is set,
// which selects the polynomial.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t k = 0; k < size; ++k) {
    crc ^= data[k];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The CRC covers the type and body but not the length, so it starts after put32be.
void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           const std::vector<std::uint8_t>& body) {
  put32be(out, static_cast<std::uint32_t>(body.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  put32be(out, crc32(out.data() + start, out.size() - start));
}

// a is left, b is above, c is upper-left; ties prefer a, then b. With a=10, b=20, c=15: p=15, so
// pc=0 and c wins.
std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data) {
  BitWriter w;
  // 0x7801 is 31 × 991, which meets zlib's header check.
  w.bits(0x78, 8);  // the zlib header: deflate, 32 KiB window
  w.bits(0x01, 8);  // no dictionary, the fastest level
  // BFINAL, then BTYPE 01 sent low bit first.
  w.bits(1, 1);     // the last block
  w.bits(1, 2);     // fixed Huffman codes
  // Greedy LZ77 over a 32 KiB window: the last place of each three-byte
  // sequence, and the byte before (long runs).
  constexpr std::size_t kWindow = 32768, kMaxLength = 258;
  // Maps a 16-bit hash to the latest position of a three-byte sequence with that hash, or -1 for
  // none; a collision only yields a short comparison, and shorter than 3 is treated as no match.
  std::vector<std::int64_t> last(1 << 16, -1);
  auto hash = [&](std::size_t at) {
    return (data[at] * 506832829u ^ data[at + 1] * 2654435761u ^ data[at + 2] * 40503u) & 0xFFFF;
  };
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t best = 0, best_distance = 0;
    // Since a candidate always lies before at, limit keeps both reads in bounds.
    if (at + 3 <= data.size()) {
      const std::size_t limit = std::min(kMaxLength, data.size() - at);
      auto length_from = [&](std::size_t from) {
        std::size_t n = 0;
        while (n < limit && data[from + n] == data[at + n])
          ++n;
        return n;
      };
      std::int64_t candidate = last[hash(at)];
      if (candidate >= 0 && at - static_cast<std::size_t>(candidate) <= kWindow) {
        best = length_from(static_cast<std::size_t>(candidate));
        best_distance = at - static_cast<std::size_t>(candidate);
      }
      // A distance-1 overlapping copy repeats the previous byte: ten zero bytes become literal 0
      // and a 9-byte match.
      if (at > 0) {
        std::size_t run = length_from(at - 1);
        if (run > best) {
          best = run;
          best_distance = 1;
        }
      }
    }
    if (best >= 3) {
      match(w, static_cast<unsigned>(best), static_cast<unsigned>(best_distance));
      // Covered positions are hashed too, except the last two bytes, which have no three-byte
      // sequence.
      for (std::size_t k = 0; k < best && at + k + 3 <= data.size(); ++k)
        last[hash(at + k)] = static_cast<std::int64_t>(at + k);
      at += best;
    } else {
      literal_or_length(w, data[at]);
      if (at + 3 <= data.size()) last[hash(at)] = static_cast<std::int64_t>(at);
      ++at;
    }
  }
  literal_or_length(w, 256);  // end of block
  std::vector<std::uint8_t> out = w.take();
  put32be(out, adler32(data));
  return out;
}

std::vector<std::uint8_t> encode_png(const IconPixels& image) {
  return encode_png(image.rgba, image.size, image.size);
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> filtered;
  filtered.reserve((stride + 1) * static_cast<std::size_t>(height));
  // Stands for the row above the first, which PNG defines as zeros.
  std::vector<std::uint8_t> none(stride, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* up = y > 0 ? row - stride : none.data();
    // Each of the five filters; the one whose bytes are smallest taken as
    // signed values wins (the usual choice).
    std::array<std::vector<std::uint8_t>, 5> tries;
    std::size_t best = 0;
    long best_cost = -1;
    for (std::size_t f = 0; f < tries.size(); ++f) {
      auto& t = tries[f];
      t.resize(stride);
      long cost = 0;
      for (std::size_t x = 0; x < stride; ++x) {
        // These are the same channel of the left, upper and upper-left pixels, with 0 outside the
        // image.
        int a = x >= 4 ? row[x - 4] : 0, b = up[x], c = x >= 4 ? up[x - 4] : 0;
        int predicted = f == 0   ? 0
                        : f == 1 ? a
                        : f == 2 ? b
                        : f == 3 ? (a + b) / 2
                                 : paeth(a, b, c);
        t[x] = static_cast<std::uint8_t>(row[x] - predicted);
        // Counts each byte by its signed magnitude: 0xFF costs 1 and 0x80 costs 128.
        cost += t[x] < 128 ? t[x] : 256 - t[x];
      }
      // Strict less-than keeps the earliest filter on ties, so equal costs choose None.
      if (best_cost < 0 || cost < best_cost) {
        best_cost = cost;
        best = f;
      }
    }
    filtered.push_back(static_cast<std::uint8_t>(best));
    filtered.insert(filtered.end(), tries[best].begin(), tries[best].end());
  }
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32be(header, static_cast<std::uint32_t>(width));
  put32be(header, static_cast<std::uint32_t>(height));
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  chunk(out, "IHDR", header);
  // The whole image goes in a single IDAT chunk.
  chunk(out, "IDAT", zlib_compress(filtered));
  chunk(out, "IEND", {});
  return out;
}

}  // namespace kestrum::icon

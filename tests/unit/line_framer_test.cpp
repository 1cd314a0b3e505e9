#include "ipc/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrum::ipc {
namespace {

TEST(LineAssembler, CutsLinesAtLineFeedsAcrossReads) {
  LineAssembler line;
  std::vector<std::string> lines;
  for (std::string_view chunk : {"ab", "c\nde", "f\n\ngh"}) {
    while (!chunk.empty()) {
      chunk.remove_prefix(line.feed(chunk));
      if (!line.complete()) break;
      lines.push_back(line.line());
      line.clear();
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"abc\n", "def\n", "\n"}));
  EXPECT_EQ(line.line(), "gh");
}

TEST(LineAssembler, EndsALineAtTheLimitAndLetsALongLinesMemoryGo) {
  LineAssembler line(10);
  line.feed("0123456789\n");  // the limit, line feed not counted
  EXPECT_TRUE(line.complete());
  EXPECT_FALSE(line.too_long());
  line.clear();
  line.feed("0123456789");
  EXPECT_FALSE(line.too_long());
  line.feed("A");  // one byte more, before any line feed
  EXPECT_TRUE(line.too_long());

  LineAssembler big;
  big.feed(std::string(500000, 'x') + "\n");
  EXPECT_GE(big.capacity(), 500000u);
  big.clear();
  EXPECT_LE(big.capacity(), LineAssembler::kKeptCapacity);
}

// Whatever the pieces a stream comes in, the same lines in order; a line
// past the limit ends the stream as soon as it passes it, and a handler's
// error ends it too.
TEST(LineFramer, HandsOverWholeLinesAndStopsAtTheLimit) {
  struct Row {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string error;  // empty: the stream ends well
  };
  const Row rows[] = {
      {{"ab", "c\nde", "f\n\ng"}, {"abc\n", "def\n", "\n", "g"}, ""},
      {{"0123456789\n"}, {"0123456789\n"}, ""},                                 // the limit
      {{"01234", "567890"}, {}, "The agent sent a line longer than 10 bytes"},  // one more
      {{"ok\n0123456789A\nnever"}, {"ok\n"}, "The agent sent a line longer than 10 bytes"},
      {{"fine\nstop\nlater\n"}, {"fine\n", "stop\n"}, "stop"},  // the handler's error
  };
  for (const Row& row : rows) {
    std::vector<std::string> lines;
    LineFramer framer(10, [&](std::string_view line) -> Result<void> {
      lines.emplace_back(line);
      if (line == "stop\n") return fail("stop");
      return {};
    });
    Result<void> outcome;
    for (const std::string& piece : row.pieces) {
      outcome = framer.feed(piece);
      if (!outcome) break;
      // Never more than the limit and the piece that passed it.
      EXPECT_LE(framer.buffered(), 10u + piece.size());
    }
    if (outcome) outcome = framer.finish();
    EXPECT_EQ(lines, row.lines) << row.pieces[0];
    EXPECT_EQ(outcome ? std::string() : outcome.error().message(), row.error) << row.pieces[0];
  }
}

}  // namespace
}  // namespace kestrum::ipc

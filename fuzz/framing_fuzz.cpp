// Fuzz target for the link's framing: an arbitrary byte stream, cut into
// arbitrary pieces, goes through the line framer into real cells, with the
// real 1 MiB line limit. Checks that the cells only ever hold what the
// reader made of one of the stream's lines (or their first values), that the
// outcome does not depend on how the stream was cut, and that the framer
// never holds more than one limit's worth of a line plus one piece.
//
// Input: two bytes seeding the piece sizes, then the stream, where the
// token 0xFF 0xFE n1 n2 b stands for the byte b repeated (n1 * 256 + n2) * 64
// times, so that lines past the limit are within the fuzzer's reach. (A
// two-byte marker, so that most mutated inputs stay small and fast.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/utf8.h"
#include "ipc/agent_lines.h"
#include "ipc/link_state.h"

using namespace kestrum::ipc;

namespace {

// Enough for two lines at the limit and some; more only slows the fuzzer.
constexpr std::size_t kMaxStream = 2 * MAX_LINE_LENGTH + 65536;

std::string decode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t k = 0; k < size && out.size() < kMaxStream; ++k) {
    if (data[k] != 0xFF || k + 4 >= size || data[k + 1] != 0xFE) {
      out += static_cast<char>(data[k]);
      continue;
    }
    std::size_t count = (static_cast<std::size_t>(data[k + 2]) << 8 | data[k + 3]) * 64;
    count = std::min(count == 0 ? 1 : count, kMaxStream - out.size());
    out.append(count, static_cast<char>(data[k + 4]));
    k += 4;
  }
  return out;
}

// What the whole stream should leave in the cells, line by line, with no
// pieces at all: the oracle.
struct Expected {
  AgentStatus status = not_connected_status();
  TrayPolicy policy = startup_policy();
  bool failed = false;
};

void apply(Expected& e, std::string_view line) {
  if (!kestrum::is_valid_utf8(line)) {
    e.failed = true;
    return;
  }
  std::string_view text = trim_unicode_whitespace(line);
  if (text.empty()) return;
  auto message = read_message(text);
  if (!message) return;
  if (auto* s = std::get_if<response::Status>(&*message)) e.status = s->status;
  if (auto* s = std::get_if<response::StatusUpdate>(&*message)) e.status = s->status;
  if (auto* p = std::get_if<response::Policy>(&*message)) e.policy = p->policy;
  if (auto* p = std::get_if<response::PolicyUpdate>(&*message)) e.policy = p->policy;
}

Expected expected_for(std::string_view stream) {
  Expected e;
  while (!stream.empty() && !e.failed) {
    std::size_t lf = stream.find('\n');
    std::size_t length = lf == std::string_view::npos ? stream.size() : lf;
    if (length > MAX_LINE_LENGTH) {
      e.failed = true;
      break;
    }
    apply(e, stream.substr(0, lf == std::string_view::npos ? length : lf + 1));
    stream.remove_prefix(lf == std::string_view::npos ? stream.size() : lf + 1);
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t seed = static_cast<std::uint32_t>(data[0] << 8 | data[1]) | 1u;
  const std::string stream = decode(data + 2, size - 2);

  auto [link, end] = AgentLink::create();
  LineFramer framer;
  bool failed = false;
  std::size_t at = 0;
  while (at < stream.size() && !failed) {
    // Pieces of 1 to 8192 bytes, as reads of the link's buffer come; one in
    // eight tiny.
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = 1 + (seed >> 8) % ((seed & 0x700) ? 8192 : 16);
    piece = std::min(piece, stream.size() - at);
    failed = !framer.feed(std::string_view(stream).substr(at, piece), end.cells);
    if (framer.buffered() > MAX_LINE_LENGTH + 1 + piece) std::abort();
    at += piece;
  }
  if (!failed) failed = !framer.finish(end.cells);

  const Expected e = expected_for(stream);
  if (failed != e.failed) std::abort();
  if (!(end.cells.status->read() == e.status) || !(end.cells.policy->read() == e.policy))
    std::abort();
  return 0;
}

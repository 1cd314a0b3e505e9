/*
 * Test helpers over a generic Content tree. parse_json reads JSON with the program's own
 * ipc::json::Cursor, and member and same_json look up and compare trees. strip_position and
 * outcome reduce read results to text that tests can compare without positions.
 */
#include "json_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ipc/messages.h"

namespace kestrum::test {

Content parse_json(std::string_view text) {
  ipc::json::Cursor cursor(text);
  Content out;
  // The failure is recorded, not thrown: the partly filled tree is still returned and the calling
  // test goes on.
  if (!cursor.parse_content(out) || !cursor.end()) {
    ADD_FAILURE() << "test data is not JSON: " << cursor.error().text();
  }
  return out;
}

const Content* member(const Content& object, std::string_view key) {
  for (const auto& m : object.map) {
    // A linear search returns the first member with the key, or nullptr when there is none.
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

bool same_json(const Content& a, const Content& b) {
  // Kinds must match exactly, so the integer 1 read as U64 and the same 1 read as I64 are not the
  // same.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Content::Kind::Null:
      return true;
    case Content::Kind::Bool:
      return a.b == b.b;
    case Content::Kind::U64:
      return a.u == b.u;
    case Content::Kind::I64:
      return a.i == b.i;
    case Content::Kind::F64:
      return a.f == b.f;
    case Content::Kind::String:
      return a.s == b.s;
    case Content::Kind::Seq:
      return std::equal(a.seq.begin(), a.seq.end(), b.seq.begin(), b.seq.end(), same_json);
    case Content::Kind::Map:
      // Maps compare by key regardless of order, once their sizes agree.
      if (a.map.size() != b.map.size()) return false;
      for (const auto& m : a.map) {
        const Content* other = member(b, m.key);
        if (other == nullptr || !same_json(m.value, *other)) return false;
      }
      return true;
  }
  return false;
}

std::string strip_position(std::string_view error) {
  // " at line L column C" at the very end.
  auto digits_before = [&](std::size_t end) {
    std::size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(error[start - 1])))
      --start;
    return start;
  };
  std::size_t col_start = digits_before(error.size());
  // No trailing digits means no position, so the text is returned unchanged, as it is below when
  // either label or the line digits are missing.
  if (col_start == error.size()) return std::string(error);
  constexpr std::string_view kColumn = " column ";
  if (col_start < kColumn.size() ||
      error.substr(col_start - kColumn.size(), kColumn.size()) != kColumn)
    return std::string(error);
  std::size_t line_end = col_start - kColumn.size();
  std::size_t line_start = digits_before(line_end);
  constexpr std::string_view kLine = " at line ";
  if (line_start == line_end || line_start < kLine.size() ||
      error.substr(line_start - kLine.size(), kLine.size()) != kLine)
    return std::string(error);
  return std::string(error.substr(0, line_start - kLine.size()));
}

std::string outcome(std::string_view text) {
  auto message = ipc::read_message(text);
  // The prefixes keep a message and an error apart even when their texts coincide.
  if (message) return "OK " + ipc::write_response(*message);
  return "ERR " + strip_position(message.error().message());
}

}  // namespace kestrum::test

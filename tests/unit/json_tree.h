// Test helpers: JSON texts as trees, compared without regard to key order.
#pragma once

#include <string>
#include <string_view>

#include "ipc/json_syntax.h"

namespace kestrum::test {

using ipc::json::Content;

// Parses `text` (which must be valid JSON) into a tree; fails the test if not.
Content parse_json(std::string_view text);

// Deep equality; object members are matched by key, not position.
bool same_json(const Content& a, const Content& b);

// The member `key` of an object, or nullptr.
const Content* member(const Content& object, std::string_view key);

// The reader's result for `text` as one comparable line: "OK " and the
// message in object form, or "ERR " and the error text without its position.
std::string outcome(std::string_view text);

// Removes a final " at line L column C".
std::string strip_position(std::string_view error);

}  // namespace kestrum::test

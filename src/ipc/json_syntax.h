// The JSON layer under the message reader: a cursor over one text that reads
// and skips values with the agent protocol's exact error descriptions.
//
// Every operation returns false on failure and leaves the description and the
// offset in error(); nothing throws. Reading values that are used is limited
// to 127 levels of nesting; skipping values is iterative and has no limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum::ipc::json {

struct ContentMember;

// A value read whole and held for later (a payload that came before its tag).
struct Content {
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> seq;
  std::size_t count = 0;           // elements of a sequence, kept or not
  std::vector<ContentMember> map;  // in the order of the text, duplicates kept
};

// How much of a value parse_content keeps. Everything is parsed with every
// check; values nested deeper than `levels` keep their kind alone. At the
// top level, a sequence keeps its first `elements` elements (and counts them
// all), and a map only the members `keep_member` accepts, at most two of
// each key (a second is what a reader reports as a duplicate).
struct HoldLimits {
  int levels = 1 << 30;
  std::size_t elements = static_cast<std::size_t>(-1);
  bool (*keep_member)(std::string_view key) = nullptr;
};

struct ContentMember {
  std::string key;
  Content value;
};

// How an error names the value it found: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Content& value);
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);

// Shortest round-trip text of a double with at least one fractional digit or
// an exponent ("100000.0", "1.8446744073709552e19", "-0.0").
std::string format_float(double value);

struct SyntaxError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;
  // The description followed by " at line L column C".
  std::string text() const;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Skips JSON white space; returns the next byte, or -1 at the end.
  int skip_ws();
  // The next byte without skipping, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void bump() { ++pos_; }
  std::size_t position() const { return pos_; }

  // Failures. `fail_peek` reports at the next byte, `fail_here` at the last
  // one read. Both return false so callers can write `return fail_...(...)`.
  bool fail_peek(std::string description);
  bool fail_here(std::string description);
  const SyntaxError& error() const { return error_; }

  // Nesting guard for values that are read; leave() undoes one enter().
  bool enter();
  void leave() { ++remaining_depth_; }

  // The rest of a literal after its first byte, e.g. "ull" for null.
  bool ident(std::string_view rest);

  // A string whose opening quote was consumed. The view points into the text
  // when there were no escapes, else into `scratch`.
  bool parse_str(std::string& scratch, std::string_view& out);

  // A number whose sign (if any) was consumed.
  struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  bool parse_number(bool positive, Number& out);

  // Fails with "invalid type: FOUND, expected WANTED", having read the value
  // found as far as needed to name it (so malformed values report their own
  // syntax fault instead).
  bool invalid_type(std::string_view wanted);

  // Reads any value into `out`, as much of it as `limits` keeps.
  bool parse_content(Content& out, const HoldLimits& limits = {});

  // Skips one value of any depth; it needs only be well-formed.
  bool ignore_value();

  // Object and array walking, with the comma rules of the reader.
  bool has_next_key(bool& first, bool& has);
  bool has_next_element(bool& first, bool& has);
  bool colon();
  bool end_map();
  bool end_seq();
  // Only white space may follow the value.
  bool end();

 private:
  bool parse_escape(std::string& scratch);
  bool parse_unicode_escape(std::string& scratch);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_str();
  // A string's rest, its value kept in `out` (parse_str), or only checked
  // (ignore_str: escapes for their form, lone surrogates allowed).
  bool scan_str(std::string* scratch, std::string_view* out);
  bool check_escape();
  // Before an object's next key or an array's next value: its closing
  // bracket, or the comma that must come between two; `c` is the byte the
  // value starts with.
  enum class Next { Closed, Value, Failed };
  Next next_in(bool& first, char close, std::string_view eof, std::string_view expected, int& c);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();
  bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting, double& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
  bool from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool fail_at(std::size_t index, std::string description);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  SyntaxError error_;
  std::vector<char> frames_;  // open brackets while skipping
};

// Decodes a whole text that must be one JSON string literal (surrounding
// white space allowed). Used by tools that take message texts as literals.
bool decode_string_literal(std::string_view text, std::string& out, SyntaxError& error);

}  // namespace kestrum::ipc::json

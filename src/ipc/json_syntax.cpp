/*
 * A JSON reader over a byte view: `Cursor` walks `text_` with `pos_`, and each step returns false
 * after `fail_at` records a `SyntaxError` with its description, line and column. `parse_content`
 * builds a `Content` tree and keeps only what `HoldLimits` allow; `ignore_value` checks and skips
 * a value of any depth with the explicit `frames_` stack; numbers come out as `U64`, `I64` or
 * `F64` through a shared significand-and-exponent path. The `describe*` functions and
 * `format_float` render values for "invalid type" messages, and `decode_string_literal` reads one
 * whole text as a single string literal.
 */
#include "ipc/json_syntax.h"

#include "common/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrum::ipc::json {
namespace {

// Takes an `int` so that the -1 returned at the end of the text can be passed straight in; it is
// simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the fast scan of a string: quote, backslash, control bytes.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Returns -1 for any byte that is not a hex digit; for example 'B' gives 11 and 'g' gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Powers of ten that doubles hold, 1e0 to 1e308, each correctly rounded.
const std::array<double, 309>& powers_of_ten() {
  // Built once, on the first call. Each entry is parsed from the text "1e<e>" by `from_chars`,
  // which rounds correctly, so multiplying the entries together and accumulating error is never
  // needed; "1e308" still fits the 8-byte buffer.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int e = 0; e < 309; ++e) {
      char text[8];
      int n = std::snprintf(text, sizeof text, "1e%d", e);
      std::from_chars(text, text + n, t[e]);
    }
    return t;
  }();
  return table;
}

}  // namespace

// Starts from the shortest round-trip scientific text that `to_chars` gives and lays its digits
// out again. For 1234.5 the text is "1.2345e+03", so digits is "12345" and point is 4, giving
// "1234.5"; 100 gives "1e+02" and then "100.0"; 0.001 gives "0.001"; 1e20 has point 21, so it
// stays "1e20".
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  // The sign is moved to `out` first, so the digit and exponent handling below only ever sees the
  // magnitude.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // `from_chars` for integers accepts a leading '-' but not a '+', so the plus is removed; "-07"
  // parses to -7.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // Whole numbers with at most 16 digits before the point are written out in full with ".0",
  // padding with zeros where the scientific digits run short.
  if (point >= n && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// Integers and floats are quoted with backticks, for example "integer `42`" and "floating point
// `0.5`".
std::string describe_integer(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string describe_integer(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string describe_float(double value) {
  return "floating point `" + format_float(value) + "`";
}

// Quote, backslash, line feed, carriage return, tab and NUL become two-character escapes. Other
// control characters found by `control_at` go through `append_hex_escape`, which consumes as many
// bytes as `control_at` reports. Any other byte is copied unchanged.
std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  out.reserve(value.size() + 10);
  for (std::size_t k = 0; k < value.size();) {
    char c = value[k];
    std::string_view escape = c == '"'    ? "\\\""
                              : c == '\\' ? "\\\\"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                              : c == '\t' ? "\\t"
                              : c == '\0' ? "\\0"
                                          : "";
    unsigned code = 0;
    std::size_t n = 1;
    if (!escape.empty()) {
      out += escape;
    } else if ((n = control_at(value, k, code)) != 0) {
      // Other controls, C1 among them, as the log shows them.
      append_hex_escape(out, code);
    } else {
      out += c;
      // `control_at` has just set `n` to 0, so it is reset here to advance by a single byte.
      n = 1;
    }
    k += n;
  }
  out += '"';
  return out;
}

std::string describe(const Content& value) {
  switch (value.kind) {
    case Content::Kind::Null:
      return "null";
    case Content::Kind::Bool:
      return value.b ? "boolean `true`" : "boolean `false`";
    case Content::Kind::U64:
      return describe_integer(value.u);
    case Content::Kind::I64:
      return describe_integer(value.i);
    case Content::Kind::F64:
      return describe_float(value.f);
    case Content::Kind::String:
      return describe_string(value.s);
    case Content::Kind::Seq:
      return "sequence";
    case Content::Kind::Map:
      return "map";
  }
  // Reached only when `kind` holds a value outside the enumerators listed above, because every
  // listed case returns.
  return "map";
}

std::string SyntaxError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool Cursor::fail_at(std::size_t index, std::string description) {
  error_.description = std::move(description);
  // Line and column of byte `index` (columns count bytes from 1; a position
  // right after a line feed is column 0 of the next line).
  std::size_t line = 1, line_start = 0;
  // The bound on `text_.size()` lets an index equal to the text length, which means end of text,
  // be used safely.
  for (std::size_t k = 0; k < index && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error_.line = line;
  error_.column = index - line_start;
  return false;
}

// Reports the byte at `pos_` as its 1-based column (index `pos_ + 1`), clamped to the text length
// when `pos_` is at or next to the end.
bool Cursor::fail_peek(std::string description) {
  return fail_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), std::move(description));
}

// Used after the offending byte has already been consumed, so `pos_` is that byte's 1-based
// column.
bool Cursor::fail_here(std::string description) {
  return fail_at(pos_, std::move(description));
}

// Does not consume the byte it returns. The byte comes back as 0 to 255, and -1 means only
// whitespace was left; only the four JSON whitespace bytes are skipped.
int Cursor::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// The counter is decremented before the check, so with a starting value of N, N-1 nested opens
// succeed and the Nth fails. `parse_content` calls `leave()` after each container's members.
bool Cursor::enter() {
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// The caller has already consumed the literal's first letter. Each expected byte is consumed
// before it is compared, so on a mismatch `fail_here` points at the wrong byte, and text that ends
// early, such as "nul", reports EOF.
bool Cursor::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

// When fewer than four bytes remain, `pos_` jumps to the end so the error names the end of the
// text. Otherwise digits are consumed one by one, so a bad digit is the one reported. The value is
// built high nibble first: "00e9" gives 0xE9.
bool Cursor::decode_hex_escape(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_++]);
    if (h < 0) return fail_here("invalid escape");
    value = (value << 4) | static_cast<unsigned>(h);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool Cursor::parse_unicode_escape(std::string& scratch) {
  std::uint16_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != '\\') {
    // The offending byte is consumed first so the error column points at it; the same is done for
    // the 'u' check below.
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  append_utf8(scratch, ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 |
                        (static_cast<std::uint32_t>(n2) - 0xDC00)) +
                           0x10000);
  return true;
}

// Called with `pos_` just past the backslash. It appends the byte for one escape to `scratch`; an
// unknown escape letter fails, with the column pointing at that letter.
bool Cursor::parse_escape(std::string& scratch) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"':
      scratch += '"';
      return true;
    case '\\':
      scratch += '\\';
      return true;
    case '/':
      scratch += '/';
      return true;
    case 'b':
      scratch += '\b';
      return true;
    case 'f':
      scratch += '\f';
      return true;
    case 'n':
      scratch += '\n';
      return true;
    case 'r':
      scratch += '\r';
      return true;
    case 't':
      scratch += '\t';
      return true;
    case 'u':
      return parse_unicode_escape(scratch);
    default:
      return fail_here("invalid escape");
  }
}

// Shared by `parse_str` (both pointers set) and `ignore_str` (both null); `pos_` starts just past
// the opening quote. Without escapes, `*out` views `text_` directly. From the first escape on,
// every run is copied into `scratch` and `*out` views `scratch`, so the result stays valid only
// while both `text_` and `scratch` are alive and unchanged. `start` marks the beginning of the
// current run of plain bytes.
bool Cursor::scan_str(std::string* scratch, std::string_view* out) {
  std::size_t start = pos_;
  bool copied = false;
  for (;;) {
    while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])])
      ++pos_;
    // The text ended before a closing quote.
    if (pos_ == text_.size()) return fail_here("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      if (out && !copied) {
        *out = text_.substr(start, pos_ - start);
      } else if (out) {
        scratch->append(text_.data() + start, pos_ - start);
        *out = *scratch;
      }
      ++pos_;
      return true;
    }
    // Any stop byte that is neither a quote nor a backslash is a control byte; it is consumed so
    // the column points at it.
    if (c != '\\') {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (out) {
      // The first escape clears `scratch`, so anything the caller left there is discarded before
      // the run up to the backslash is appended.
      if (!copied) {
        scratch->clear();
        copied = true;
      }
      scratch->append(text_.data() + start, pos_ - start);
    }
    ++pos_;
    // When skipping, escapes are only checked, never decoded, and nothing is copied.
    if (out) {
      if (!parse_escape(*scratch)) return false;
    } else if (!check_escape()) {
      return false;
    }
    // The next plain run begins right after the escape.
    start = pos_;
  }
}

bool Cursor::parse_str(std::string& scratch, std::string_view& out) {
  return scan_str(&scratch, &out);
}

bool Cursor::ignore_str() {
  return scan_str(nullptr, nullptr);
}

bool Cursor::check_escape() {
  // Escapes in skipped text are checked for form only; surrogates may be lone.
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char e = text_[pos_++];
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      std::uint16_t ignored = 0;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_here("invalid escape");
  }
}

// Computes significand × 10^exponent. The significand is converted to double first, which rounds
// once above 2^53, and is then scaled once by a correctly rounded power. The magnitude is computed
// in unsigned arithmetic, so an exponent of INT32_MIN does not overflow. When the exponent lies
// beyond ±308, negative exponents are brought into range by dividing by 1e308 repeatedly, and a
// value that reaches zero stops the loop; for example 1e-400 becomes (1/1e308)/1e92, which is 0.
bool Cursor::from_parts(bool positive, std::uint64_t significand, std::int32_t exponent,
                        double& out) {
  const auto& pow10 = powers_of_ten();
  double f = static_cast<double>(significand);
  for (;;) {
    std::uint32_t magnitude = exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent)
                                           : static_cast<std::uint32_t>(exponent);
    if (magnitude < pow10.size()) {
      if (exponent >= 0) {
        f *= pow10[magnitude];
        // A product that overflows, such as 2e308, is an error; quotients that shrink to zero or
        // to a subnormal value are accepted.
        if (std::isinf(f)) return fail_here("number out of range");
      } else {
        f /= pow10[magnitude];
      }
      break;
    }
    // A zero significand makes any exponent harmless, so 0e400 yields 0 instead of an error.
    if (f == 0.0) break;
    if (exponent >= 0) return fail_here("number out of range");
    f /= 1e308;
    exponent += 308;
  }
  out = positive ? f : -f;
  return true;
}

// `starting` is the power of ten that the digits already read imply: negative for fraction digits,
// positive for integer digits dropped by `parse_long_integer`. Called with `pos_` on the 'e'.
bool Cursor::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting,
                            double& out) {
  ++pos_;  // 'e' or 'E'
  bool positive_exp = true;
  if (int c = peek(); c == '+') {
    ++pos_;
  } else if (c == '-') {
    ++pos_;
    positive_exp = false;
  }
  // A sign with nothing after it, as in "1e-", reports EOF.
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  int first = static_cast<unsigned char>(text_[pos_++]);
  if (!is_digit(first)) return fail_here("invalid number");
  std::int32_t exp = first - '0';
  while (is_digit(peek())) {
    int digit = text_[pos_++] - '0';
    if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
      // The exponent itself overflows: infinity is an error, zero is not.
      if (significand != 0 && positive_exp) return fail_here("number out of range");
      while (is_digit(peek()))
        ++pos_;
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // The sum is formed in 64 bits and then clamped to the 32-bit range, so `from_parts` gets an
  // extreme but valid exponent; for example INT32_MAX dropped digits plus e10 clamps to INT32_MAX.
  std::int64_t final_exp =
      positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
  if (final_exp > std::numeric_limits<std::int32_t>::max())
    final_exp = std::numeric_limits<std::int32_t>::max();
  if (final_exp < std::numeric_limits<std::int32_t>::min())
    final_exp = std::numeric_limits<std::int32_t>::min();
  return from_parts(positive, significand, static_cast<std::int32_t>(final_exp), out);
}

// Each fraction digit is folded into `significand` and lowers `exponent_after` by one: "12.5"
// gives 125 with exponent -1. Once another digit would overflow 64 bits, the remaining digits are
// consumed without being used.
bool Cursor::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before,
                           double& out) {
  ++pos_;  // '.'
  std::int32_t exponent_after = 0;
  bool overflowed = false;
  while (is_digit(peek())) {
    std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    if (overflowed || significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // Further digits cannot change the value; skip them.
      overflowed = true;
      ++pos_;
      continue;
    }
    ++pos_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // There is no digit after the '.': "1." at the end reports EOF, and "1.x" reports an invalid
  // number.
  if (!overflowed && exponent_after == 0) {
    if (pos_ < text_.size()) return fail_peek("invalid number");
    return fail_peek("EOF while parsing a value");
  }
  std::int32_t exponent = exponent_before + exponent_after;
  if (int c = peek(); c == 'e' || c == 'E')
    return parse_exponent(positive, significand, exponent, out);
  return from_parts(positive, significand, exponent, out);
}

// The first digit that did not fit has not been consumed yet, so the loop counts it. For
// 18446744073709551616 the kept significand is 1844674407370955161 with exponent 1, which is about
// 1.8446744073709552e19. The exponent stops growing at INT32_MAX.
bool Cursor::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
  // The integer no longer fits 64 bits: count the remaining digits as powers
  // of ten on what fitted.
  std::int32_t exponent = 0;
  for (;;) {
    int c = peek();
    if (is_digit(c)) {
      ++pos_;
      if (exponent < std::numeric_limits<std::int32_t>::max()) ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent, out);
    } else {
      return from_parts(positive, significand, exponent, out);
    }
  }
}

// The caller has already consumed any '-' and passes the sign as `positive`. A leading zero may
// not be followed by another digit, so "01" fails with the column on the '1'.
bool Cursor::parse_number(bool positive, Number& out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  int first = static_cast<unsigned char>(text_[pos_++]);
  std::uint64_t significand = 0;
  if (first == '0') {
    // Only one leading zero.
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        out.kind = Number::Kind::F64;
        return parse_long_integer(positive, significand, out.f);
      }
      ++pos_;
      significand = significand * 10 + digit;
    }
  } else {
    return fail_here("invalid number");
  }
  int c = peek();
  if (c == '.') {
    out.kind = Number::Kind::F64;
    return parse_decimal(positive, significand, 0, out.f);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::Kind::F64;
    return parse_exponent(positive, significand, 0, out.f);
  }
  // Any positive integer from 0 to 2^64-1 stays exact as `U64`.
  if (positive) {
    out.kind = Number::Kind::U64;
    out.u = significand;
    return true;
  }
  // Negative: an integer when it fits; -0 and anything below the 64-bit range
  // are floating point.
  if (significand != 0 && significand <= std::uint64_t{1} << 63) {
    out.kind = Number::Kind::I64;
    out.i = significand == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(significand);
  } else {
    out.kind = Number::Kind::F64;
    out.f = -static_cast<double>(significand);
  }
  return true;
}

// Describes the value at the cursor for an "invalid type: <found>, expected <wanted>" message:
// scalars are parsed in full, while containers are only named by their opening bracket. If the
// value is itself malformed, that syntax error is returned instead. For example, `42` with wanted
// "a string" gives "invalid type: integer `42`, expected a string".
bool Cursor::invalid_type(std::string_view wanted) {
  std::string found;
  std::string scratch;
  int c = peek();
  switch (c) {
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_str(scratch, s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      bool positive = true;
      if (c == '-') {
        ++pos_;
        positive = false;
      } else if (!is_digit(c)) {
        return fail_peek("expected value");
      }
      Number n;
      if (!parse_number(positive, n)) return false;
      found = n.kind == Number::Kind::U64   ? describe_integer(n.u)
              : n.kind == Number::Kind::I64 ? describe_integer(n.i)
                                            : describe_float(n.f);
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += wanted;
  return fail_here(std::move(message));
}

// Shared separator logic for lists and objects. `first` is true until a member has been seen. A
// closing bracket returns `Closed` without being consumed, since `end_seq` or `end_map` consumes
// it. On `Value`, `c` holds the first byte of the next member. "[1,]" fails as a trailing comma,
// "[1 2]" fails as "expected `,` or `]`", and "[,1]" passes through here and then fails in the
// value parse.
Cursor::Next Cursor::next_in(bool& first, char close, std::string_view eof,
                             std::string_view expected, int& c) {
  c = skip_ws();
  if (c == close) return Next::Closed;
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c == -1) {
    fail_peek(std::string(eof));
    return Next::Failed;
  } else if (first) {
    first = false;
  } else {
    fail_peek(std::string(expected));
    return Next::Failed;
  }
  if (c == close) {
    fail_peek("trailing comma");
    return Next::Failed;
  }
  if (c == -1) {
    fail_peek("EOF while parsing a value");
    return Next::Failed;
  }
  return Next::Value;
}

// Also requires each key to start with a quote; `pos_` is left on that quote for the caller to
// step past.
bool Cursor::has_next_key(bool& first, bool& has) {
  int c = 0;
  Next next = next_in(first, '}', "EOF while parsing an object", "expected `,` or `}`", c);
  if (next == Next::Failed) return false;
  has = next == Next::Value;
  if (has && c != '"') return fail_peek("key must be a string");
  return true;
}

bool Cursor::has_next_element(bool& first, bool& has) {
  int c = 0;
  Next next = next_in(first, ']', "EOF while parsing a list", "expected `,` or `]`", c);
  if (next == Next::Failed) return false;
  has = next == Next::Value;
  return true;
}

bool Cursor::colon() {
  int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Cursor::end_map() {
  int c = skip_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// After a ',' it consumes the comma and then checks whether ']' follows, so that case can be
// reported as a trailing comma.
bool Cursor::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (skip_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == -1) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// Only whitespace may follow the value.
bool Cursor::end() {
  if (skip_ws() != -1) return fail_peek("trailing characters");
  return true;
}

// Containers are always parsed in full, so every syntax error is still found, but members beyond
// the limits are parsed into a throwaway `Content`. With `levels` at 0 nothing inside is kept. A
// list keeps at most `elements` entries, while `count` counts all of them. When `keep_member` is
// set, a key is kept only while fewer than two members with that key are already held and the
// predicate accepts it. Nested values are parsed with `inner`.
bool Cursor::parse_content(Content& out, const HoldLimits& limits) {
  // What nested values keep: one level less, and no top-level limits.
  HoldLimits inner;
  inner.levels = limits.levels - 1;
  int c = skip_ws();
  switch (c) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      ++pos_;
      out.kind = Content::Kind::Null;
      return ident("ull");
    case 't':
      ++pos_;
      out.kind = Content::Kind::Bool;
      out.b = true;
      return ident("rue");
    case 'f':
      ++pos_;
      out.kind = Content::Kind::Bool;
      out.b = false;
      return ident("alse");
    case '"': {
      ++pos_;
      std::string_view s;
      std::string scratch;
      if (!parse_str(scratch, s)) return false;
      out.kind = Content::Kind::String;
      out.s.assign(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++pos_;
      out.kind = Content::Kind::Seq;
      bool first = true;
      for (;;) {
        bool has = false;
        if (!has_next_element(first, has)) return false;
        if (!has) break;
        ++out.count;
        if (limits.levels > 0 && out.seq.size() < limits.elements) {
          // The new element is added before the recursive parse, and `out.seq.back()` stays valid
          // because the nested parse never touches `out.seq`.
          out.seq.emplace_back();
          if (!parse_content(out.seq.back(), inner)) return false;
        } else {
          Content dropped;
          if (!parse_content(dropped, inner)) return false;
        }
      }
      leave();
      return end_seq();
    }
    case '{': {
      if (!enter()) return false;
      ++pos_;
      out.kind = Content::Kind::Map;
      bool first = true;
      // One `scratch` is reused for every key, so `key` may view it and is valid only until the
      // next key is parsed; it is copied into the member before that happens.
      std::string scratch;
      for (;;) {
        bool has = false;
        if (!has_next_key(first, has)) return false;
        if (!has) break;
        ++pos_;
        std::string_view key;
        if (!parse_str(scratch, key)) return false;
        bool keep = limits.levels > 0;
        if (keep && limits.keep_member) {
          std::size_t seen = 0;
          for (const ContentMember& m : out.map)
            seen += m.key == key;
          keep = seen < 2 && limits.keep_member(key);
        }
        if (!colon()) return false;
        if (keep) {
          out.map.push_back(ContentMember{std::string(key), Content{}});
          if (!parse_content(out.map.back().value, inner)) return false;
        } else {
          Content dropped;
          if (!parse_content(dropped, inner)) return false;
        }
      }
      leave();
      return end_map();
    }
    default: {
      bool positive = true;
      if (c == '-') {
        ++pos_;
        positive = false;
      } else if (!is_digit(c)) {
        return fail_peek("expected value");
      }
      Number n;
      if (!parse_number(positive, n)) return false;
      switch (n.kind) {
        case Number::Kind::U64:
          out.kind = Content::Kind::U64;
          out.u = n.u;
          break;
        case Number::Kind::I64:
          out.kind = Content::Kind::I64;
          out.i = n.i;
          break;
        case Number::Kind::F64:
          out.kind = Content::Kind::F64;
          out.f = n.f;
          break;
      }
      return true;
    }
  }
}

// Called with `pos_` on the first digit. It checks the same grammar as `parse_number` but computes
// nothing, so a skipped value raises no range errors, and 1e999 is accepted here. `pos_` is
// advanced even at the end of the text, and the failure branch clamps it back before reporting.
bool Cursor::ignore_integer() {
  int first = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  ++pos_;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek()))
      ++pos_;
  } else {
    if (pos_ > text_.size()) pos_ = text_.size();
    return fail_here("invalid number");
  }
  int c = peek();
  if (c == '.') return ignore_decimal();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

// At least one digit must follow the '.'.
bool Cursor::ignore_decimal() {
  ++pos_;
  bool digits = false;
  while (is_digit(peek())) {
    ++pos_;
    digits = true;
  }
  if (!digits) return fail_peek("invalid number");
  int c = peek();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

// The byte after the optional sign is consumed even when it is not a digit, so the error column
// points at it; at the end of the text nothing is consumed.
bool Cursor::ignore_exponent() {
  ++pos_;
  if (int c = peek(); c == '+' || c == '-') ++pos_;
  int first = peek();
  if (first != -1) ++pos_;
  if (!is_digit(first)) return fail_here("invalid number");
  while (is_digit(peek()))
    ++pos_;
  return true;
}

// `enclosing` is the innermost open container while one of its members is read, and `frames_`
// holds the containers outside it. Tracing {"a":[1]}: '{' opens, the key and colon are read, and
// '[' pushes '{' and opens. After 1, ']' closes and pops '{' as the frame, and '}' closes with no
// frames left, so skipping ends. A skipped "[1,]" fails as "expected value", not as a trailing
// comma.
bool Cursor::ignore_value() {
  // Mirrors the value grammar with an explicit stack of open brackets, so any
  // depth is skipped without recursion.
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    int c = skip_ws();
    char opened = 0;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        ++pos_;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!ignore_integer()) return false;
        break;
      case '"':
        ++pos_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) frames_.push_back(enclosing);
        enclosing = 0;
        ++pos_;
        opened = static_cast<char>(c);
        break;
      default:
        if (!is_digit(c)) return fail_peek("expected value");
        if (!ignore_integer()) return false;
    }
    bool accept_comma;
    char frame;
    if (opened != 0) {
      accept_comma = false;
      frame = opened;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      accept_comma = true;
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return true;
    }
    // After a value, a comma starts the next member and a matching bracket closes the container
    // and moves on to its parent. Right after an opening bracket, a matching close means an empty
    // container; any other byte falls through to be read as the first member.
    for (;;) {
      int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) {
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (accept_comma) {
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // Every object member, the first one as well as those after a comma, must start with a string
    // key and a colon before its value.
    if (frame == '{') {
      int k = skip_ws();
      if (k == '"') {
        ++pos_;
      } else if (k == -1) {
        return fail_peek("EOF while parsing an object");
      } else {
        return fail_peek("key must be a string");
      }
      if (!ignore_str()) return false;
      int col = skip_ws();
      if (col == ':') {
        ++pos_;
      } else if (col == -1) {
        return fail_peek("EOF while parsing an object");
      } else {
        return fail_peek("expected `:`");
      }
    }
    enclosing = frame;
  }
}

// The whole text must be exactly one JSON string, with only whitespace around it. `out` is
// assigned only on success and `error` only on failure. A non-string gives an invalid-type
// message, for example "invalid type: null, expected a string". `value` may view `text` or
// `scratch`; both are still alive when it is copied into `out`.
bool decode_string_literal(std::string_view text, std::string& out, SyntaxError& error) {
  Cursor cursor(text);
  std::string scratch;
  std::string_view value;
  int c = cursor.skip_ws();
  bool ok = true;
  if (c == -1) {
    ok = cursor.fail_peek("EOF while parsing a value");
  } else if (c != '"') {
    ok = cursor.invalid_type("a string");
  } else {
    cursor.bump();
    // `parse_str` starts after the opening quote, as in `parse_content`, and `end` then rejects
    // anything left after the closing quote.
    ok = cursor.parse_str(scratch, value) && cursor.end();
  }
  if (!ok) {
    error = cursor.error();
    return false;
  }
  out.assign(value);
  return true;
}

}  // namespace kestrum::ipc::json

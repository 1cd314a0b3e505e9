// RFC 3339 date-times as the agent writes its last check-in, read into
// instants without overflow for any date the format can hold.
#pragma once

#include <optional>
#include <string_view>

namespace kestrum::menu {

// An instant as whole seconds since the Unix epoch (rounded down) and the
// nanoseconds past them. Seconds and fraction apart, every date from year 0000
// to 9999 fits with room to spare; one count of nanoseconds would not.
struct Instant {
  long long seconds = 0;
  long long nanos = 0;  // 0 to 999,999,999
  friend bool operator==(const Instant&, const Instant&) = default;
};

// The instant an RFC 3339 date-time with offset names, or nothing when the
// text is not one: "T", "t" or a space between date and time, an optional
// fraction (digits after the ninth ignored), "Z", "z" or an offset under 24
// hours (its minus may be U+2212), a date that exists, a second of 60 read
// as a leap second.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Whole seconds from `from` to `to`, the fraction dropped toward zero.
long long whole_seconds_between(Instant from, Instant to);

}  // namespace kestrum::menu

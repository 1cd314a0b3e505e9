/*
 * Parses RFC 3339 date-times by fixed character positions into seconds and nanoseconds since the
 * Unix epoch, and subtracts two such instants. Helpers check digits and calendar dates;
 * days_from_civil turns the date into a day count, to which the time of day is added and the
 * offset subtracted.
 */
#include "menu/rfc3339.h"

namespace kestrum::menu {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Worked through for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` ASCII digits at `at`.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Nineteen characters hold the date and time; a zone must still follow, so the shortest accepted
  // text has 20.
  if (s.size() < 19) return std::nullopt;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t first = at;
    // Each digit weighs a tenth of the one before: ".5" gives 500,000,000 nanoseconds and ".123"
    // gives 123,000,000.
    long long scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the ninth are read but ignored.
      if (scale > 0) {
        nanos += (s[at] - '0') * scale;
        scale /= 10;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  // Text that ends without Z or an offset names no instant.
  if (at >= s.size()) return std::nullopt;
  long long offset_seconds = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else {
    int sign;
    if (s[at] == '+') {
      sign = 1;
      ++at;
    } else if (s[at] == '-') {
      sign = -1;
      ++at;
    } else if (s.substr(at, 3) == "\xE2\x88\x92") {  // U+2212 minus sign
      sign = -1;
      at += 3;
    } else {
      return std::nullopt;
    }
    int oh, om;
    // The check on the colon's position keeps s[at + 2] inside the text.
    if (!digits(s, at, 2, oh) || at + 2 >= s.size() || s[at + 2] != ':' ||
        !digits(s, at + 3, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    at += 5;
    // For +05:30 the offset is 19,800 seconds, subtracted below, so 12:00+05:30 is 06:30 UTC.
    offset_seconds = sign * (oh * 3600LL + om * 60LL);
  }
  if (at != s.size()) return std::nullopt;
  // A leap second adds 60 to its minute, so 23:59:60Z equals 00:00:00Z of the next day.
  long long seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
      hour * 3600LL + minute * 60LL + second - offset_seconds;
  return Instant{seconds, nanos};
}

long long whole_seconds_between(Instant from, Instant to) {
  long long seconds = to.seconds - from.seconds;
  long long nanos = to.nanos - from.nanos;  // within one second either way
  // The true difference is seconds + nanos / 1e9; drop its fraction toward
  // zero.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

}  // namespace kestrum::menu

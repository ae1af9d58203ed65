// A parser for exactly one layout, "Mon, 02 Jan 2006 15:04:05 MST", that
// accepts and refuses what the usual layout-driven date parsers do, with their
// error texts, so an operator sees the familiar message for a bad header.
#include "http/date.h"

#include <array>
#include <chrono>
#include <string>

namespace ravlin::http {
namespace {

// Goes into error texts only. ParseHTTPDate spells out the layout step by step, so changing this
// string changes messages, not what parses.
constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 MST";

// Quotes as date errors do: '"' and '\' escaped, other bytes outside printable
// ASCII as \x.. .
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + '"';
}

// value is the whole input, value_elem what was left at the failing step and layout_elem the piece
// of the layout expected there.
base::Error CannotParse(std::string_view value, std::string_view value_elem,
                        std::string_view layout_elem) {
  return base::Error{"parsing time " + Quote(value) + " as " + Quote(kLayout) + ": cannot parse " +
                     Quote(value_elem) + " as " + Quote(layout_elem)};
}

base::Error OutOfRange(std::string_view value, std::string_view what) {
  return base::Error{"parsing time " + Quote(value) + ": " + std::string(what) + " out of range"};
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// A literal part of the layout; a blank there matches one or more blanks.
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix.front() == ' ') {
      // Input that has run out passes a blank, so the failure is reported at the next element: a
      // date ending after its seconds fails with "" as "MST".
      if (!value.empty() && value.front() != ' ') return false;
      while (!prefix.empty() && prefix.front() == ' ') prefix.remove_prefix(1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      continue;
    }
    if (value.empty() || value.front() != prefix.front()) return false;
    // Consumed for the caller too, even if a later character fails: for "Mon,02 Jan" the error
    // quotes "02 Jan", without the comma.
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits; exactly two when fixed.
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // Both refusals leave s and out untouched. With fixed, "2 Jan" fails; without it, "5:04" gives 5
  // and leaves ":04".
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Names compared without regard to ASCII letter case.
template <size_t N>
bool Lookup(std::string_view& s, const std::array<std::string_view, N>& names, int& index) {
  for (size_t i = 0; i < N; ++i) {
    std::string_view name = names[i];
    if (s.size() < name.size()) continue;
    bool same = true;
    for (size_t j = 0; j < name.size() && same; ++j) {
      char a = s[j], b = name[j];
      if (a == b) continue;
      a = static_cast<char>(a | 0x20);  // 'a' - 'A' is one bit
      b = static_cast<char>(b | 0x20);
      // The letter check is needed because setting the bit also makes pairs such as '[' and '{'
      // equal.
      same = a == b && a >= 'a' && a <= 'z';
    }
    // Only a prefix has to match: "Monday" is taken as "Mon" and leaves "day" for the caller's
    // next step to refuse.
    if (same) {
      index = static_cast<int>(i);
      s.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// "+h" or "-h" with h at most 12; its length, or 0.
size_t SignedOffsetLength(std::string_view v) {
  if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
  size_t n = 1;
  long x = 0;
  while (n < v.size() && IsDigit(v, n)) {
    x = x * 10 + (v[n] - '0');
    // Stops a long run of digits before x can overflow; a value above 12 is refused below anyway.
    if (x > 1000000) return 0;
    ++n;
  }
  if (n == 1 || x > 12) return 0;
  return n;
}

// The length of a zone abbreviation at the front of v, or 0.
size_t ZoneLength(std::string_view v) {
  if (v.size() < 3) return 0;
  // These two hold lower-case letters, so the count of capitals below would refuse them.
  if (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST") return 4;
  // Must precede the count of capitals, which would stop at three and leave the "+2" of "GMT+2"
  // unread. With an hour above 12 the length stays 3.
  if (v.substr(0, 3) == "GMT") return 3 + SignedOffsetLength(v.substr(3));
  if (v[0] == '+' || v[0] == '-') return SignedOffsetLength(v);
  size_t upper = 0;
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return v[3] == 'T' || v.substr(0, 4) == "WITA" ? 4 : 0;
    case 5:
      return v[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

}  // namespace

base::Result<std::int64_t> ParseHTTPDate(std::string_view value) {
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // whole stays intact for messages, while v shrinks from the left as each step takes its piece; a
  // failing step returns at once with what is left.
  const std::string_view whole = value;
  std::string_view v = value;
  auto literal = [&](std::string_view prefix) { return Skip(v, prefix); };

  int index = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  long offset_hours = 0;

  if (!Lookup(v, kDays, index)) return base::Fail(CannotParse(whole, v, "Mon"));
  if (!literal(", ")) return base::Fail(CannotParse(whole, v, ", "));
  std::string_view hold = v;
  if (!GetNum(v, true, day)) return base::Fail(CannotParse(whole, hold, "02"));
  if (!literal(" ")) return base::Fail(CannotParse(whole, v, " "));
  if (!Lookup(v, kMonths, month)) return base::Fail(CannotParse(whole, v, "Jan"));
  month += 1;
  if (!literal(" ")) return base::Fail(CannotParse(whole, v, " "));
  hold = v;
  // Exactly four digits: a fifth is left in v and fails the blank that follows.
  if (v.size() < 4 || !IsDigit(v, 0) || !IsDigit(v, 1) || !IsDigit(v, 2) || !IsDigit(v, 3)) {
    return base::Fail(CannotParse(whole, hold, "2006"));
  }
  year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  if (!literal(" ")) return base::Fail(CannotParse(whole, v, " "));
  hold = v;
  if (!GetNum(v, false, hour)) return base::Fail(CannotParse(whole, hold, "15"));
  // Hour, minute and second are range-checked as they are read, but the day only after the whole
  // text has parsed, so "32 Jan" with hour 25 reports the hour.
  if (hour >= 24) return base::Fail(OutOfRange(whole, "hour"));
  if (!literal(":")) return base::Fail(CannotParse(whole, v, ":"));
  hold = v;
  if (!GetNum(v, true, minute)) return base::Fail(CannotParse(whole, hold, "04"));
  if (minute >= 60) return base::Fail(OutOfRange(whole, "minute"));
  if (!literal(":")) return base::Fail(CannotParse(whole, v, ":"));
  hold = v;
  if (!GetNum(v, true, second)) return base::Fail(CannotParse(whole, hold, "05"));
  if (second >= 60) return base::Fail(OutOfRange(whole, "second"));
  // A fraction of a second is accepted although the layout has none.
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigit(v, 1)) {
    size_t n = 2;
    while (IsDigit(v, n)) ++n;
    v.remove_prefix(n);
  }
  if (!literal(" ")) return base::Fail(CannotParse(whole, v, " "));
  hold = v;
  if (v.substr(0, 3) == "UTC") {
    v.remove_prefix(3);
  } else {
    size_t n = ZoneLength(v);
    if (n == 0) return base::Fail(CannotParse(whole, hold, "MST"));
    std::string_view zone = v.substr(0, n);
    // ZoneLength gives GMT more than three characters only with a sign and a value of at most 12,
    // so stol gets plain digits from index 4 and cannot fail.
    if (zone.size() > 3 && zone.substr(0, 3) == "GMT") {
      offset_hours = std::stol(std::string(zone.substr(4)));
      if (zone[3] == '-') offset_hours = -offset_hours;
    }
    v.remove_prefix(n);
  }
  if (!v.empty()) {
    return base::Fail("parsing time " + Quote(whole) + ": extra text: " + Quote(v));
  }

  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years: 29 Feb passes for 2024 and fails for 2006.
  if (day < 1 || !date.ok()) return base::Fail(OutOfRange(whole, "day"));
  // Days before 1970 are negative: 31 Dec 1969 23:59:59 is -86400 + 86399 = -1.
  std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400LL +
                         hour * 3600LL + minute * 60LL + second;
  // GMT+2 runs ahead of UTC, so its hours come off: 15:04:05 GMT+2 is 13:04:05 UTC.
  return seconds - offset_hours * 3600;
}

}  // namespace ravlin::http

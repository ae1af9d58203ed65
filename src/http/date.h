// The HTTP date form of RFC 1123 ("Mon, 02 Jan 2006 15:04:05 MST").
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace ravlin::http {

// Seconds since the Unix epoch. Day and month names match without regard to
// case, the weekday is not checked against the date, a fraction after the
// seconds is dropped, and a zone abbreviation counts as offset zero (GMT+h and
// GMT-h excepted). Errors read like "parsing time "x" as "Mon, 02 Jan 2006
// 15:04:05 MST": cannot parse "x" as "Mon"".
base::Result<std::int64_t> ParseHTTPDate(std::string_view value);

}  // namespace ravlin::http

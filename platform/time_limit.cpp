/*
 * Looks a named limit up in a comma-separated override text, taken either from the environment
 * variable or passed in, and falls back to the standard value when no usable entry names the
 * limit.
 */
#include "platform/time_limit.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int64_t longest_ms = 86'400'000;

// The milliseconds of a whole decimal text within 1..longest_ms, or -1.
std::int64_t parse_ms(std::string_view text) {
  // At most nine digits pass, so value stays below 10^9 and cannot overflow; for example
  // 1000000000000, with 13 digits, is refused here before any arithmetic.
  if (text.empty() || text.size() > 9) return -1;
  std::int64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return -1;
    value = value * 10 + (digit - '0');
  }
  return value >= 1 && value <= longest_ms ? value : -1;
}

}  // namespace

std::chrono::milliseconds time_limit_from(const char* overrides, std::string_view name,
                                          std::chrono::milliseconds standard) {
  if (overrides == nullptr) return standard;
  std::string_view rest(overrides);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || entry.substr(0, equals) != name) continue;
    const std::int64_t ms = parse_ms(entry.substr(equals + 1));
    // A bad value does not end the search: "x=bad,x=40" still gives 40 for x, and only when no
    // entry of that name is valid does the standard value stand.
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
  return standard;
}

std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds standard) {
  return time_limit_from(std::getenv(time_limit_variable), name, standard);
}

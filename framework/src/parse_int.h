// atoi-like reading of a leading decimal number, without undefined behaviour.
#pragma once

#include <climits>

namespace vexa {

// Skips leading white space, reads an optional sign and the digits that follow, and stops at
// the first other character; no digits give 0. Values beyond int saturate at INT_MIN or
// INT_MAX, where the C library's atoi has undefined behaviour.
inline int parseLeadingInt(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative) {
    return static_cast<int>(-value);  // at most INT_MAX + 1 in magnitude: INT_MIN fits
  }
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace vexa

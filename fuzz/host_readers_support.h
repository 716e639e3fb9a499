// Checks shared by the fuzz targets of the simulator's readers: every refusal names the
// origin and, where it gives one, a line (and column) that exists in the text.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace vur_fuzz {

inline std::size_t lineCount(const std::string& text) {
  std::size_t lines = 1;
  for (char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}

// The length of line `line` (1-based), without its line end.
inline std::size_t lineLength(const std::string& text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    start = text.find('\n', start);
    if (start == std::string::npos) {
      return 0;
    }
    ++start;
  }
  const std::size_t end = text.find('\n', start);
  return (end == std::string::npos ? text.size() : end) - start;
}

// Reads the digits at `pos`; false when there are none.
inline bool readNumber(const std::string& text, std::size_t& pos, std::size_t& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 12) {
    value = value * 10 + static_cast<std::size_t>(text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Holds a character below 32 or DEL, which no name the readers accept may hold.
inline bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

// A refusal quotes at most a prefix of each bad token, so its size has a bound whatever the
// input (the path of a value included, at most as deep as the readers nest).
constexpr std::size_t kLongestRefusal = 4096;

// "origin:line:column: what", "origin:line: what" or "origin: what", with a position inside
// the text, of a bounded size.
inline void checkRefusal(const std::string& error, const std::string& origin,
                         const std::string& text, bool withColumn) {
  FUZZ_CHECK(error.size() <= kLongestRefusal, "refusal of %zu bytes: \"%.200s...\"", error.size(),
             error.c_str());
  FUZZ_CHECK(error.compare(0, origin.size() + 1, origin + ":") == 0,
             "refusal does not name the origin: \"%s\"", error.c_str());
  std::size_t pos = origin.size() + 1;
  std::size_t line = 0;
  if (!readNumber(error, pos, line)) {
    // A refusal of the file as a whole.
    FUZZ_CHECK(error.size() > pos + 1 && error[pos] == ' ', "refusal without a reason: \"%s\"",
               error.c_str());
    return;
  }
  FUZZ_CHECK(line >= 1 && line <= lineCount(text), "refusal at line %zu of %zu: \"%s\"", line,
             lineCount(text), error.c_str());
  if (withColumn && pos < error.size() && error[pos] == ':') {
    ++pos;
    std::size_t column = 0;
    if (readNumber(error, pos, column)) {
      FUZZ_CHECK(column >= 1 && column <= lineLength(text, line) + 1,
                 "refusal at column %zu of a line of %zu: \"%s\"", column, lineLength(text, line),
                 error.c_str());
    }
  }
  FUZZ_CHECK(error.compare(pos, 2, ": ") == 0 && error.size() > pos + 2,
             "refusal without a reason: \"%s\"", error.c_str());
}

}  // namespace vur_fuzz

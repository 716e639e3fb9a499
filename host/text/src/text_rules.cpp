/*
 * Text helpers for messages and settings: they make foreign text printable within a length limit,
 * read decimal integers strictly, word byte counts and replace substrings. The functions keep no
 * state.
 */
#include "panelhost/text_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace panelhost::detail {
namespace {

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

}  // namespace

bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    if (isControl(c)) {
      return true;
    }
  }
  return false;
}

// `most` limits the bytes kept; the "..." of a cut comes on top. Control bytes are written as four
// characters, so short text can be cut too: with `most` 6, two newlines give "\x0A...".
std::string clipped(std::string_view text, std::size_t most) {
  if (text.size() <= most && std::find_if(text.begin(), text.end(), isControl) == text.end()) {
    return std::string(text);
  }
  std::string out;
  std::size_t boundary = 0;  // where the character being written began in `out`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    const bool continuation = (u & 0xC0) == 0x80;
    if (!continuation) {
      boundary = out.size();
    }
    char escaped[8] = {text[i], '\0'};
    if (isControl(text[i])) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
    }
    const std::size_t length = std::char_traits<char>::length(escaped);
    if (out.size() + length > most) {
      // Not inside a UTF-8 sequence: drop what was written of it.
      if (continuation) {
        // With `most` 3, "ab" and a two-byte character give "ab...": its first byte fitted, its
        // second did not.
        out.resize(boundary);
      }
      return out + "...";
    }
    out.append(escaped, length);
  }
  return out;
}

std::string inQuotes(const std::string& text) {
  return "\"" + clipped(text) + "\"";
}

// Accepts an optional '-' and digits, no '+' or blanks; `out` is written only on success.
bool parseDecimal(std::string_view text, int& out) {
  // An int has at most ten digits; more (or a sign and more) cannot be in range.
  if (text.empty() || text.size() > 11) {
    return false;
  }
  const bool negative = text[0] == '-';
  if (negative && text.size() == 1) {
    return false;
  }
  long long value = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return false;
    }
    // Ten or eleven digits cannot overflow long long, so the range test can wait until the end.
    value = value * 10 + (c - '0');
  }
  if (negative) {
    value = -value;
  }
  if (value < INT_MIN || value > INT_MAX) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// Uses a larger unit only when it divides exactly: 2048 gives "2 KiB", 1536 "1536 bytes".
std::string byteSize(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  if (bytes >= kKiB && bytes % kKiB == 0) {
    return std::to_string(bytes / kKiB) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) {
    return text;
  }
  // The search resumes after the inserted text, so replacing "a" by "aa" ends.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace panelhost::detail

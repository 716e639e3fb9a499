/*
 * Finds control characters in a text and prepares texts for messages, where inQuotes wraps what
 * clipped has shortened and escaped.
 */
#include "text_rules.h"

#include <cstdio>

namespace panelhost::detail {
namespace {

constexpr std::size_t kQuotedBytes = 40;

bool isControl(char c) {
  // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
  // character.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

}  // namespace

bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    if (isControl(c))
      return true;
  }
  return false;
}

std::string clipped(const std::string& text) {
  std::size_t end = text.size();
  if (end > kQuotedBytes) {
    // A 3-byte character at bytes 39 to 41 is left out whole: end goes from 40 to 39.
    end = kQuotedBytes;
    // Not inside a UTF-8 sequence: back up over its continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
  }
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    if (isControl(text[i])) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
    } else {
      out += text[i];
    }
  }
  if (end < text.size())
    out += "...";
  return out;
}

std::string inQuotes(const std::string& text) {
  return "\"" + clipped(text) + "\"";
}

}  // namespace panelhost::detail

#include "panelhost/text_rules.h"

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
    if (isControl(c))
      return true;
  }
  return false;
}

std::string clipped(const std::string& text, std::size_t most) {
  std::size_t end = text.size();
  if (end > most) {
    end = most;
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

bool parseDecimal(std::string_view text, int& out) {
  // An int has at most ten digits; more (or a sign and more) cannot be in range.
  if (text.empty() || text.size() > 11)
    return false;
  const bool negative = text[0] == '-';
  if (negative && text.size() == 1)
    return false;
  long long value = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (negative)
    value = -value;
  if (value < INT_MIN || value > INT_MAX)
    return false;
  out = static_cast<int>(value);
  return true;
}

std::string byteSize(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0)
    return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0)
    return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace panelhost::detail

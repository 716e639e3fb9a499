/*
 * Splits by overwriting separators with NUL in an owned copy and pointing tokens at the characters
 * that follow. Token 0 is the start of the copy, so a text that opens with a blank or a quote has
 * an empty token 0.
 */
#include "vexa/decode_vexa_string.h"

#include <cstring>

namespace {
const char kEmpty[] = "";
}

decodeVEXAString::decodeVEXAString(const char* text, char quoteChar)
    : count(0), buffer(nullptr), quote(quoteChar) {
  for (const char*& token : tokens) {
    token = kEmpty;
  }
  if (text == nullptr || *text == '\0') {
    return;
  }
  const std::size_t length = std::strlen(text);
  buffer = new char[length + 1];
  std::memcpy(buffer, text, length + 1);

  int current = 0;
  tokens[0] = buffer;
  bool inQuote = false;
  for (std::size_t i = 0; i < length; ++i) {
    char& c = buffer[i];
    // Looks at the previous character as already rewritten: in "12  34" both blanks are NUL by the
    // time '3' is reached, so '3' starts token 1 and no empty token arises.
    const bool afterNul = i > 0 && buffer[i - 1] == '\0';
    bool startsToken = false;
    if (!inQuote && c == quote) {
      c = '\0';
      inQuote = true;
    } else if (!inQuote && c == ' ') {
      c = '\0';
    } else if (inQuote && c == quote) {
      c = '\0';
      inQuote = false;
      startsToken = afterNul;  // an empty quoted token: '' closes right after it opened
    } else {
      startsToken = afterNul;
    }
    if (startsToken) {
      if (current + 1 >= kMaxTokens) {
        break;  // a 33rd token would begin: keep the first 32
      }
      tokens[++current] = &c;
    }
  }
  count = current + 1;
}

decodeVEXAString::~decodeVEXAString() {
  delete[] buffer;
}

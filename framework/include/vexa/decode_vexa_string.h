// Splits a reply into up to 32 blank-separated tokens, in place; a token holding blanks is
// enclosed in the quote character.
#pragma once

#include <cstdint>

class decodeVEXAString {
 public:
  static constexpr int kMaxTokens = 32;

  // `text` is read during the call only (null is the empty text).
  decodeVEXAString(const char* text, char quoteChar);
  virtual ~decodeVEXAString();
  decodeVEXAString(const decodeVEXAString&) = delete;
  decodeVEXAString& operator=(const decodeVEXAString&) = delete;

  // Never null: each points at a shared static empty text or into `buffer`.
  const char* tokens[kMaxTokens];
  std::int32_t count;  // 0 to 32
  char* buffer;        // owned copy of the text, null for an empty text
  char quote;
};

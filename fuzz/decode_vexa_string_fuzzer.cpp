// decodeVEXAString on arbitrary bytes: the first byte is the quote character, the rest (up
// to the first NUL) the reply text. No token is ever null, every token lies inside the
// decoder's own copy, the count stays within 0..32, and the tokens are those of the reply
// read as blank-separated words with quoting.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vexa/decode_vexa_string.h"

namespace {

// The reply read word by word, as the host wrote it: blanks outside quotes separate words
// (a run of them makes no empty word), a quoted stretch keeps its blanks, '' is an empty
// word, a quote also splits the word it stands in, and at most 32 words are kept. The first
// word starts at the first character, so a leading blank or quote makes it empty.
std::vector<std::string> readWords(const std::string& text, char quote) {
  std::vector<std::string> words;
  if (text.empty()) {
    return words;
  }
  words.emplace_back();
  bool inQuote = false;
  bool afterSeparator = false;  // the previous character was a blank or a quote
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool isQuote = c == quote;
    const bool isBlank = !inQuote && c == ' ';
    if (isQuote && inQuote && afterSeparator) {
      if (words.size() == decodeVEXAString::kMaxTokens) {
        break;
      }
      words.emplace_back();  // '' closes right after it opened
    }
    if (isQuote) {
      inQuote = !inQuote;
    } else if (!isBlank) {
      if (afterSeparator && i > 0) {
        if (words.size() == decodeVEXAString::kMaxTokens) {
          break;
        }
        words.emplace_back();
      }
      words.back() += c;
    }
    afterSeparator = isQuote || isBlank;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const decodeVEXAString nothing(nullptr, '\'');
  const char* sharedEmpty = nothing.tokens[0];

  const char quote = size > 0 ? static_cast<char>(data[0]) : '\'';
  const std::string text = size > 1 ? vur_fuzz::asCString(data + 1, size - 1) : std::string();
  const decodeVEXAString decoded(size > 1 ? text.c_str() : nullptr, quote);

  FUZZ_CHECK(decoded.quote == quote, "quote character not kept");
  FUZZ_CHECK(decoded.count >= 0 && decoded.count <= decodeVEXAString::kMaxTokens, "count %d",
             decoded.count);
  FUZZ_CHECK(text.empty() == (decoded.buffer == nullptr), "copy made: %d for %zu bytes",
             decoded.buffer != nullptr ? 1 : 0, text.size());
  for (int i = 0; i < decodeVEXAString::kMaxTokens; ++i) {
    const char* token = decoded.tokens[i];
    FUZZ_CHECK(token != nullptr, "token %d is null", i);
    if (i >= decoded.count) {
      FUZZ_CHECK(token == sharedEmpty, "token %d beyond count %d is filled", i, decoded.count);
      continue;
    }
    if (token == sharedEmpty) {
      continue;
    }
    FUZZ_CHECK(decoded.buffer != nullptr && token >= decoded.buffer &&
                   token <= decoded.buffer + text.size(),
               "token %d points outside the copy", i);
    FUZZ_CHECK(std::strlen(token) <= static_cast<std::size_t>(decoded.buffer + text.size() - token),
               "token %d runs past the copy", i);
    if (quote != '\0') {
      FUZZ_CHECK(std::strchr(token, quote) == nullptr, "token %d keeps a quote", i);
    }
  }

  const std::vector<std::string> words = readWords(text, quote);
  FUZZ_CHECK(static_cast<std::size_t>(decoded.count) == words.size(), "count %d, expected %zu",
             decoded.count, words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    FUZZ_CHECK(words[i] == decoded.tokens[i], "token %zu \"%s\", expected \"%s\"", i,
               decoded.tokens[i], words[i].c_str());
  }
  return 0;
}

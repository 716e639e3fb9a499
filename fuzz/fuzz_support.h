// What every fuzz target shares: a check that stops the run with a message, and a reader
// that turns the fuzzer's bytes into choices, numbers and texts from the front, so that a
// seed can be written by hand (see corpus/make_seeds.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Prints where and why, then aborts, which libFuzzer reports as a crash with the input.
#define FUZZ_CHECK(condition, ...)                                                         \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                   \
      std::fprintf(stderr, "\n");                                                          \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace vur_fuzz {

// Reads from the front; once the bytes run out every read gives 0 or the empty text.
class byte_reader {
 public:
  byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

  // One of `choices` choices, from one byte.
  unsigned pick(unsigned choices) { return choices == 0 ? 0 : byte() % choices; }

  // Four bytes, little-endian, as a signed number: any int, INT_MIN and INT_MAX included.
  std::int32_t int32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    }
    return static_cast<std::int32_t>(value);
  }

  // A length byte (a second one when the first is 255, for long texts), then that many bytes.
  std::string text() {
    std::size_t length = byte();
    if (length == 255) {
      length += static_cast<std::size_t>(byte()) * 16;
    }
    std::string result;
    while (result.size() < length && !empty()) {
      result += static_cast<char>(data_[pos_++]);
    }
    return result;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The text up to the first NUL, as a C string sees it.
inline std::string asCString(const std::uint8_t* data, std::size_t size) {
  std::size_t length = 0;
  while (length < size && data[length] != 0) {
    ++length;
  }
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace vur_fuzz

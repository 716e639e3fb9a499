#include "vexa/vexa_string.h"

#include <climits>
#include <cstring>

namespace {

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

std::string numberText(int number, char fill, unsigned int width, int base) {
  if (base < 2 || base > 36) {
    base = 10;
  }
  // Work on the magnitude as unsigned so that INT_MIN has no overflow.
  const bool negative = number < 0;
  unsigned int magnitude =
      negative ? 0u - static_cast<unsigned int>(number) : static_cast<unsigned int>(number);
  std::string digits;
  do {
    const unsigned int d = magnitude % static_cast<unsigned int>(base);
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[d]);
    magnitude /= static_cast<unsigned int>(base);
  } while (magnitude != 0);
  if (negative) {
    digits.insert(digits.begin(), '-');
  }
  if (digits.size() < width) {
    digits.insert(digits.begin(), width - digits.size(), fill == 0 ? ' ' : fill);
  }
  return digits;
}

}  // namespace

vexa_string::vexa_string(const char* text) : text_(orEmpty(text)) {}

vexa_string::vexa_string(int number, char fill, unsigned int width, int base)
    : text_(numberText(number, fill, width, base)) {}

vexa_string& vexa_string::operator=(const char* text) {
  text_ = orEmpty(text);
  return *this;
}

vexa_string& vexa_string::operator+=(const vexa_string& other) {
  text_ += other.text_;
  return *this;
}

vexa_string& vexa_string::operator+=(const char* text) {
  text_ += orEmpty(text);
  return *this;
}

int vexa_string::toInt() const {
  const char* p = text_.c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p == '\0') {
    return 0;
  }
  // Accumulate towards the negative side, which holds INT_MIN.
  long long value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return 0;
    }
    value = value * 10 - (*p - '0');
    if (value < static_cast<long long>(INT_MIN)) {
      return 0;
    }
  }
  if (!negative) {
    value = -value;
    if (value > INT_MAX) {
      return 0;
    }
  }
  return static_cast<int>(value);
}

vexa_string vexa_string::arg(const vexa_string& value) const {
  char lowest = 0;
  for (std::size_t i = 0; i + 1 < text_.size(); ++i) {
    const char c = text_[i + 1];
    if (text_[i] == '%' && c >= '1' && c <= '9' && (lowest == 0 || c < lowest)) {
      lowest = c;
    }
  }
  vexa_string result;
  if (lowest == 0) {
    result.text_ = text_;
    return result;
  }
  result.text_.reserve(text_.size() + value.text_.size());
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '%' && i + 1 < text_.size() && text_[i + 1] == lowest) {
      result.text_ += value.text_;
      ++i;
    } else {
      result.text_ += text_[i];
    }
  }
  return result;
}

vexa_string vexa_string::arg(int number, char fill, unsigned int width, int base) const {
  return arg(vexa_string(number, fill, width, base));
}

int vexa_string::split(char separator, vexa_string& before, vexa_string& after) const {
  const std::size_t at = text_.find(separator);
  if (at == std::string::npos) {
    // `before` may alias this text, so copy first.
    std::string whole = text_;
    before.text_ = std::move(whole);
    after.text_.clear();
    return 0;
  }
  std::string head = text_.substr(0, at);
  std::string tail = text_.substr(at + 1);
  before.text_ = std::move(head);
  after.text_ = std::move(tail);
  return 1;
}

bool vexa_string::operator==(const char* text) const {
  return std::strcmp(text_.c_str(), orEmpty(text)) == 0;
}

bool vexa_string::operator==(int number) const {
  return text_ == numberText(number, 0, 0, 10);
}

vexa_string operator+(const vexa_string& a, const vexa_string& b) {
  vexa_string result(a);
  result += b;
  return result;
}

vexa_string operator+(const vexa_string& a, const char* b) {
  vexa_string result(a);
  result += b;
  return result;
}

vexa_string operator+(const char* a, const vexa_string& b) {
  vexa_string result(a);
  result += b;
  return result;
}

vexa_stringlist::vexa_stringlist(const vexa_string& text, char separator) {
  const char* p = text;
  if (*p == '\0') {
    return;
  }
  for (;;) {
    const char* end = std::strchr(p, separator);
    if (end == nullptr || separator == '\0') {
      items_.emplace_back(p);
      return;
    }
    items_.emplace_back(std::string(p, end).c_str());
    p = end + 1;
  }
}

vexa_string vexa_stringlist::toString(char separator) const {
  vexa_string result;
  const char sep[2] = {separator, '\0'};
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i != 0) {
      result += sep;
    }
    result += items_[i];
  }
  return result;
}

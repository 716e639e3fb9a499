// Stand-in for the platform's string library: the text type vexa_string, the list type
// vexa_stringlist and its iterator. Only what panel scripts rely on is offered, so a build
// against the platform's own library can replace this one.
//
// Choices where the platform leaves the result open:
// - A null `const char*` is taken as the empty text everywhere.
// - toInt(): an optional '+' or '-' followed by decimal digits, nothing else, within the
//   range of int; any other text (empty, blanks, trailing characters, out of range) gives 0.
// - arg(): the lowest-numbered placeholder %1..%9 present is replaced at every place it
//   occurs; the inserted text is not scanned again by this call. No placeholder: unchanged.
// - split() without the separator: the whole text goes to `before`, `after` becomes empty,
//   and the result is 0 (1 when the separator was found).
// - A list made from an empty text has no items; "a," has the items "a" and "".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class vexa_string {
 public:
  vexa_string() = default;
  vexa_string(const char* text);  // NOLINT(google-explicit-constructor): as the platform's
  vexa_string(const vexa_string& other) = default;
  vexa_string(vexa_string&& other) noexcept = default;
  // The number's text in `base` (2 to 36, else 10), right-aligned in `width` characters
  // padded with `fill` (0 taken as a blank). Panel code always passes 0, 0, 10.
  vexa_string(int number, char fill, unsigned int width, int base);
  virtual ~vexa_string() = default;

  vexa_string& operator=(const vexa_string& other) = default;
  vexa_string& operator=(vexa_string&& other) noexcept = default;
  vexa_string& operator=(const char* text);
  vexa_string& operator+=(const vexa_string& other);
  vexa_string& operator+=(const char* text);

  // Valid while this text is unchanged and alive.
  operator const char*() const { return text_.c_str(); }  // NOLINT(google-explicit-constructor)

  std::size_t length() const { return text_.size(); }
  int toInt() const;

  vexa_string arg(const vexa_string& value) const;
  vexa_string arg(int number, char fill, unsigned int width, int base) const;

  int split(char separator, vexa_string& before, vexa_string& after) const;

  bool operator==(const char* text) const;
  bool operator==(const vexa_string& other) const { return text_ == other.text_; }
  bool operator==(int number) const;
  bool operator!=(const char* text) const { return !(*this == text); }

 private:
  std::string text_;
};

vexa_string operator+(const vexa_string& a, const vexa_string& b);
vexa_string operator+(const vexa_string& a, const char* b);
vexa_string operator+(const char* a, const vexa_string& b);

class vexa_stringlistIterator {
 public:
  bool operator!=(const vexa_stringlistIterator& other) const { return index_ != other.index_; }
  bool operator==(const vexa_stringlistIterator& other) const { return index_ == other.index_; }
  vexa_stringlistIterator& operator++() {
    ++index_;
    return *this;
  }
  // The item stays valid while its list is unchanged and alive.
  const vexa_string& operator*() const { return (*items_)[index_]; }

 private:
  friend class vexa_stringlist;
  vexa_stringlistIterator(const std::vector<vexa_string>* items, std::size_t index)
      : items_(items), index_(index) {}
  const std::vector<vexa_string>* items_;
  std::size_t index_;
};

class vexa_stringlist {
 public:
  vexa_stringlist() = default;
  vexa_stringlist(const vexa_stringlist& other) = default;
  vexa_stringlist(const vexa_string& text, char separator);
  virtual ~vexa_stringlist() = default;
  vexa_stringlist& operator=(const vexa_stringlist& other) = default;

  vexa_string toString(char separator) const;
  std::size_t count() const { return items_.size(); }

  vexa_stringlistIterator begin() const { return vexa_stringlistIterator(&items_, 0); }
  vexa_stringlistIterator end() const { return vexa_stringlistIterator(&items_, items_.size()); }

 private:
  std::vector<vexa_string> items_;
};

// BER as Ember+ uses it: tags of every class, definite and indefinite lengths, and the value
// types of Glow (boolean, integer, real, UTF-8 text, octets, null, relative object ids).
// The reader never reads outside the bytes it was given and checks every length against
// them; each fault is a decode_error naming the byte offset where it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace emberplus {

// A fault in received data. `offset` counts from the first byte of the buffer handed to
// the decoder (what the reader calls base offset 0).
class decode_error : public std::runtime_error {
 public:
  decode_error(std::size_t offset, const std::string& what);
  std::size_t offset() const { return offset_; }
  // The fault without "at byte N: ".
  const std::string& detail() const { return detail_; }

 private:
  std::size_t offset_;
  std::string detail_;
};

namespace ber {

enum class tag_class : std::uint8_t { universal = 0, application = 1, context = 2, private_ = 3 };

struct tag {
  tag_class cls = tag_class::universal;
  bool constructed = false;
  std::uint32_t number = 0;

  friend bool operator==(const tag& a, const tag& b) {
    return a.cls == b.cls && a.constructed == b.constructed && a.number == b.number;
  }
  friend bool operator!=(const tag& a, const tag& b) { return !(a == b); }
};

// Universal tag numbers Glow uses.
namespace universal {
constexpr std::uint32_t boolean = 1;
constexpr std::uint32_t integer = 2;
constexpr std::uint32_t octet_string = 4;
constexpr std::uint32_t null = 5;
constexpr std::uint32_t real = 9;
constexpr std::uint32_t utf8_string = 12;
constexpr std::uint32_t relative_oid = 13;
constexpr std::uint32_t sequence = 16;
constexpr std::uint32_t set = 17;
}  // namespace universal

constexpr tag context(std::uint32_t n) {
  return tag{tag_class::context, true, n};
}
constexpr tag application(std::uint32_t n) {
  return tag{tag_class::application, true, n};
}
constexpr tag primitive(std::uint32_t n) {
  return tag{tag_class::universal, false, n};
}
constexpr tag sequence() {
  return tag{tag_class::universal, true, universal::sequence};
}
constexpr tag set() {
  return tag{tag_class::universal, true, universal::set};
}

// "[APPLICATION 13]", "[0]", "UTF8String": for messages.
std::string describe(const tag& t);

// Tag numbers past this are refused (Glow's go up to 25).
constexpr std::uint32_t kMaxTagNumber = 0x0FFFFFFF;
// Nesting deeper than this is refused, so that indefinite lengths cannot recurse without end.
constexpr int kMaxDepth = 96;
// Relative object ids longer than this are refused (Glow paths are short; packed source
// lists of a connection use the same type and may be long).
constexpr std::size_t kMaxOidLength = 1u << 16;

// One element read from the wire. `content` points into the reader's buffer.
struct tlv {
  ber::tag tag;
  std::size_t offset = 0;         // of the tag's first byte
  std::size_t contentOffset = 0;  // of the content's first byte
  const std::uint8_t* content = nullptr;
  std::size_t length = 0;  // of the content (end-of-contents octets excluded)
  bool indefinite = false;
};

// Reads consecutive elements from a range of bytes.
class reader {
 public:
  // `data` must outlive the reader and every tlv it hands out; `baseOffset` is the offset
  // of data[0] in the buffer the caller reports faults against.
  reader(const std::uint8_t* data, std::size_t size, std::size_t baseOffset = 0, int depth = 0);
  // The content of a constructed element, one level deeper.
  static reader inside(const tlv& element, int depth);

  bool atEnd() const { return position_ >= size_; }
  std::size_t offset() const { return base_ + position_; }
  int depth() const { return depth_; }

  tlv next();
  // The next element, which must carry `expected`.
  tlv expect(const ber::tag& expected);
  // A context tag [n] wrapping exactly one element (Glow's explicit tagging): the inner one.
  tlv unwrap(const tlv& wrapper) const;

 private:
  std::size_t skipIndefinite(std::size_t from, int depth) const;
  void readHeader(std::size_t& at, ber::tag& t, std::size_t& length, bool& indefinite) const;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t base_;
  int depth_;
  std::size_t position_ = 0;
};

// Values. Each checks the element's tag and size and throws decode_error otherwise.
bool readBoolean(const tlv& element);
std::int64_t readInteger(const tlv& element);
// An integer that must fit 32 bits (Glow's Integer32).
std::int32_t readInteger32(const tlv& element);
double readReal(const tlv& element);
std::string readUtf8(const tlv& element);
std::vector<std::uint8_t> readOctets(const tlv& element);
void readNull(const tlv& element);
std::vector<std::uint32_t> readRelativeOid(const tlv& element);

// Builds BER with definite lengths.
class writer {
 public:
  void begin(const ber::tag& t);  // a constructed element; close it with end()
  void end();

  void boolean(bool value);
  void integer(std::int64_t value);
  void real(double value);
  void utf8(const std::string& value);
  void octets(const std::vector<std::uint8_t>& value);
  void null();
  void relativeOid(const std::vector<std::uint32_t>& value);

  // The bytes so far; every begin() must have had its end().
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take();

 private:
  void header(const ber::tag& t, std::size_t length);
  std::vector<std::uint8_t> out_;
  std::vector<std::size_t> open_;
};

}  // namespace ber
}  // namespace emberplus

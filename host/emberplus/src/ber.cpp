/*
 * Turns BER bytes into elements and values, and values back into BER. A reader walks one level of
 * elements: next() parses a header, checks the length against the bytes left and returns a view
 * into the caller's buffer, and inside() opens a constructed element as a reader of its own. The
 * read functions then turn one such view into a value after checking its tag and size. Offsets are
 * carried along through every level, so a fault deep inside still names its place in the outermost
 * buffer. The writer appends to one byte vector and puts in a constructed element's length when
 * end() closes it.
 */
#include "emberplus/ber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace emberplus {

decode_error::decode_error(std::size_t offset, const std::string& what)
    : std::runtime_error("at byte " + std::to_string(offset) + ": " + what),
      offset_(offset),
      detail_(what) {}

namespace ber {

// The constructed flag does not show in the text, so a primitive and a constructed element with
// the same class and number read alike in a message.
std::string describe(const tag& t) {
  if (t.cls == tag_class::universal) {
    switch (t.number) {
      case universal::boolean:
        return "BOOLEAN";
      case universal::integer:
        return "INTEGER";
      case universal::octet_string:
        return "OCTET STRING";
      case universal::null:
        return "NULL";
      case universal::real:
        return "REAL";
      case universal::utf8_string:
        return "UTF8String";
      case universal::relative_oid:
        return "RELATIVE-OID";
      case universal::sequence:
        return "SEQUENCE";
      case universal::set:
        return "SET";
      default:
        return "[UNIVERSAL " + std::to_string(t.number) + "]";
    }
  }
  const char* prefix = t.cls == tag_class::application ? "APPLICATION "
                       : t.cls == tag_class::private_  ? "PRIVATE "
                                                       : "";
  return "[" + std::string(prefix) + std::to_string(t.number) + "]";
}

reader::reader(const std::uint8_t* data, std::size_t size, std::size_t baseOffset, int depth)
    : data_(data), size_(size), base_(baseOffset), depth_(depth) {}

// The depth is the caller's to count: pass the parent's depth plus one, or the nesting limit loses
// its effect. The new reader's base is the content's offset, which keeps its faults in the outer
// buffer's terms.
reader reader::inside(const tlv& element, int depth) {
  if (!element.tag.constructed) {
    throw decode_error(element.offset, describe(element.tag) + " holds no elements");
  }
  if (depth > kMaxDepth) {
    throw decode_error(element.offset,
                       "elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  return reader(element.content, element.length, element.contentOffset, depth);
}

// Moves `at` from the tag's first byte to the first content byte. Faults inside the header are
// reported at the element's start, not at the byte that failed.
void reader::readHeader(std::size_t& at, tag& t, std::size_t& length, bool& indefinite) const {
  const std::size_t start = at;
  if (at >= size_) {
    throw decode_error(base_ + at, "an element was expected, the data ended");
  }
  const std::uint8_t first = data_[at++];
  // The top two bits are the class, 0x20 marks a constructed element and the low five bits are the
  // number: 0x6D is application class, constructed, number 13.
  t.cls = static_cast<tag_class>(first >> 6);
  t.constructed = (first & 0x20) != 0;
  t.number = first & 0x1Fu;
  if (t.number == 0x1F) {
    // The number follows in base 128, high bit set on all but the last byte.
    std::uint32_t number = 0;
    for (int i = 0;; ++i) {
      if (at >= size_) {
        throw decode_error(base_ + start, "the tag's number is cut short");
      }
      const std::uint8_t b = data_[at++];
      if (i == 0 && b == 0x80) {
        throw decode_error(base_ + start, "the tag's number has a leading zero");
      }
      // Tested before the shift, so the number stays within 28 bits and no high bits are lost.
      if (number > (kMaxTagNumber >> 7)) {
        throw decode_error(base_ + start, "the tag's number is too large");
      }
      number = (number << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) {
        break;
      }
    }
    t.number = number;
  }
  if (at >= size_) {
    throw decode_error(base_ + start, "the element's length is missing");
  }
  const std::uint8_t l = data_[at++];
  indefinite = false;
  if (l < 0x80) {
    length = l;
  } else if (l == 0x80) {
    // A primitive's content is raw bytes in which two zeros may be plain data, so no end marker
    // could be found in it.
    if (!t.constructed) {
      throw decode_error(base_ + start, "a primitive element with an indefinite length");
    }
    indefinite = true;
    length = 0;
  } else {
    const unsigned count = l & 0x7Fu;
    // Four bytes of length reach 4 GiB. The limit also keeps the shifts below from overflowing a
    // 32-bit size_t.
    if (count > 4) {
      throw decode_error(base_ + start, "a length of " + std::to_string(count) + " bytes");
    }
    std::size_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (at >= size_) {
        throw decode_error(base_ + start, "the element's length is cut short");
      }
      value = (value << 8) | data_[at++];
    }
    length = value;
  }
  // Compared with what is left rather than as at + length, which could wrap around. Callers may
  // therefore add length to `at` without a further check.
  if (!indefinite && length > size_ - at) {
    throw decode_error(base_ + start, describe(t) + " of " + std::to_string(length) +
                                          " bytes, but only " + std::to_string(size_ - at) +
                                          " are left");
  }
}

// From the first content byte of an indefinite element to just past its end-of-contents.
std::size_t reader::skipIndefinite(std::size_t from, int depth) const {
  // Each nested indefinite length is one recursive call, so this bound is what limits the stack
  // that received data can use up.
  if (depth > kMaxDepth) {
    throw decode_error(base_ + from,
                       "elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  std::size_t at = from;
  for (;;) {
    // Looked for only where an element would start. Two zero bytes within a definite element's
    // content are jumped over below and do not end the search.
    if (at + 2 <= size_ && data_[at] == 0 && data_[at + 1] == 0) {
      return at + 2;
    }
    if (at >= size_) {
      throw decode_error(base_ + from, "an indefinite length without its end-of-contents");
    }
    tag t;
    std::size_t length = 0;
    bool indefinite = false;
    readHeader(at, t, length, indefinite);
    // A definite element is passed in one step, without looking at what it holds. An indefinite
    // one has to be walked to find its end.
    at = indefinite ? skipIndefinite(at, depth + 1) : at + length;
  }
}

// The position moves on only once the whole element has been accepted, so after a throw the reader
// still stands where it was.
tlv reader::next() {
  tlv out;
  std::size_t at = position_;
  out.offset = base_ + at;
  readHeader(at, out.tag, out.length, out.indefinite);
  // Zero bytes are an end marker only within an indefinite element, and that marker is already
  // left out of the content a nested reader gets. One met here is stray.
  if (out.tag.cls == tag_class::universal && out.tag.number == 0 && !out.tag.constructed &&
      out.length == 0) {
    throw decode_error(out.offset, "an end-of-contents where an element was expected");
  }
  out.content = data_ + at;
  out.contentOffset = base_ + at;
  if (out.indefinite) {
    const std::size_t end = skipIndefinite(at, depth_ + 1);
    // For 30 80 05 00 00 00, `at` is 2 and `end` is 6. The content is the 2 bytes of the NULL,
    // without the two closing zeros.
    out.length = end - 2 - at;
    position_ = end;
  } else {
    position_ = at + out.length;
  }
  return out;
}

// Unlike a failure in next(), a wrong tag leaves the reader past the element, since it has been
// read by then. This cannot be used to try one tag after another.
tlv reader::expect(const tag& expected) {
  if (atEnd()) {
    throw decode_error(offset(), describe(expected) + " was expected, the data ended");
  }
  const tlv t = next();
  if (t.tag != expected) {
    throw decode_error(t.offset,
                       describe(expected) + " was expected, " + describe(t.tag) + " came");
  }
  return t;
}

// Works on the wrapper's content and leaves this reader's position alone. The wrapper's class and
// number are not compared with anything, so the caller has to do that. The result points into the
// original buffer and outlives the local reader.
tlv reader::unwrap(const tlv& wrapper) const {
  reader in = inside(wrapper, depth_ + 1);
  if (in.atEnd()) {
    throw decode_error(wrapper.offset, describe(wrapper.tag) + " is empty");
  }
  const tlv inner = in.next();
  if (!in.atEnd()) {
    throw decode_error(in.offset(), describe(wrapper.tag) + " holds more than one element");
  }
  return inner;
}

namespace {

// Demands the primitive form as well, so a string sent as a constructed element made of segments
// is refused.
void check(const tlv& e, std::uint32_t number) {
  if (e.tag.cls != tag_class::universal || e.tag.constructed || e.tag.number != number) {
    throw decode_error(e.offset,
                       describe(primitive(number)) + " was expected, " + describe(e.tag) + " came");
  }
}

}  // namespace

bool readBoolean(const tlv& e) {
  check(e, universal::boolean);
  if (e.length != 1) {
    throw decode_error(e.offset, "a BOOLEAN of " + std::to_string(e.length) + " bytes");
  }
  // Any nonzero byte counts as true, though the writer sends 0xFF.
  return e.content[0] != 0;
}

// Starts from all ones when the first byte has its top bit set, which extends the sign: FF 7F
// becomes -129. Superfluous leading bytes are accepted as long as the total is at most 8.
std::int64_t readInteger(const tlv& e) {
  check(e, universal::integer);
  if (e.length == 0 || e.length > 8) {
    throw decode_error(e.offset, "an INTEGER of " + std::to_string(e.length) + " bytes");
  }
  // Two's complement, built unsigned so that no step overflows.
  std::uint64_t value = (e.content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < e.length; ++i) {
    value = (value << 8) | e.content[i];
  }
  std::int64_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

std::int32_t readInteger32(const tlv& e) {
  const std::int64_t v = readInteger(e);
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    throw decode_error(e.offset, "the number " + std::to_string(v) + " does not fit 32 bits");
  }
  return static_cast<std::int32_t>(v);
}

// No content means 0, a single byte may name a special value, and the rest is sign * mantissa *
// 2^(exponent * bits per digit + scale). Example: 94 01 03 has base 8, scale 1, exponent 1 and
// mantissa 3, giving 3 * 2^(3 + 1) = 48.
double readReal(const tlv& e) {
  check(e, universal::real);
  if (e.length == 0) {
    return 0.0;
  }
  const std::uint8_t first = e.content[0];
  if (e.length == 1) {
    switch (first) {
      case 0x40:
        return std::numeric_limits<double>::infinity();
      case 0x41:
        return -std::numeric_limits<double>::infinity();
      case 0x42:
        return std::numeric_limits<double>::quiet_NaN();
      case 0x43:
        return -0.0;
      default:
        break;
    }
  }
  if ((first & 0x80) == 0) {
    throw decode_error(e.offset, "a REAL in decimal form (only binary is read)");
  }
  const unsigned base = (first >> 4) & 0x03u;
  if (base == 3) {
    throw decode_error(e.offset, "a REAL with a reserved base");
  }
  const unsigned scale = (first >> 2) & 0x03u;
  std::size_t exponentLength = (first & 0x03u) + 1;
  std::size_t at = 1;
  // Low bits of 3 do not mean four exponent bytes: the next byte holds the count instead.
  if (exponentLength == 4) {
    if (e.length < 2) {
      throw decode_error(e.offset, "a REAL cut short");
    }
    exponentLength = e.content[1];
    at = 2;
  }
  // This also guarantees that `at` stays within the content, so the subtraction for the mantissa's
  // size cannot wrap. No mantissa bytes at all are allowed and give zero.
  if (exponentLength == 0 || exponentLength > 4 || at + exponentLength > e.length) {
    throw decode_error(e.offset, "a REAL with an exponent it cannot hold");
  }
  std::uint32_t rawExponent = (e.content[at] & 0x80) ? ~std::uint32_t{0} : 0;
  for (std::size_t i = 0; i < exponentLength; ++i) {
    rawExponent = (rawExponent << 8) | e.content[at + i];
  }
  at += exponentLength;
  std::int32_t exponent;
  std::memcpy(&exponent, &rawExponent, sizeof exponent);
  if (e.length - at > 8) {
    throw decode_error(e.offset, "a REAL with a mantissa of more than 8 bytes");
  }
  std::uint64_t mantissa = 0;
  for (; at < e.length; ++at) {
    mantissa = (mantissa << 8) | e.content[at];
  }
  const int bitsPerDigit = base == 0 ? 1 : base == 1 ? 3 : 4;
  const std::int64_t power = static_cast<std::int64_t>(exponent) * bitsPerDigit;
  // A 32-bit exponent times 4 may not fit an int. At 100000 either way ldexp already yields
  // infinity or zero for any 64-bit mantissa, so clamping changes no result.
  const int clamped =
      static_cast<int>(std::max<std::int64_t>(-100000, std::min<std::int64_t>(power, 100000)));
  const double magnitude =
      std::ldexp(static_cast<double>(mantissa), clamped + static_cast<int>(scale));
  return (first & 0x40) ? -magnitude : magnitude;
}

std::string readUtf8(const tlv& e) {
  check(e, universal::utf8_string);
  return std::string(reinterpret_cast<const char*>(e.content), e.length);
}

std::vector<std::uint8_t> readOctets(const tlv& e) {
  check(e, universal::octet_string);
  return std::vector<std::uint8_t>(e.content, e.content + e.length);
}

void readNull(const tlv& e) {
  check(e, universal::null);
  if (e.length != 0) {
    throw decode_error(e.offset, "a NULL with content");
  }
}

// Each part is base 128 with the high bit set on all but its last byte: 82 2C is 2 * 128 + 44 =
// 300. Empty content gives an empty list.
std::vector<std::uint32_t> readRelativeOid(const tlv& e) {
  check(e, universal::relative_oid);
  std::vector<std::uint32_t> out;
  std::uint32_t value = 0;
  bool open = false;
  for (std::size_t i = 0; i < e.length; ++i) {
    const std::uint8_t b = e.content[i];
    if (!open && b == 0x80) {
      throw decode_error(e.contentOffset + i, "a RELATIVE-OID part with a leading zero");
    }
    // Tested before the shift: a value up to 0x1FFFFFF still fits 32 bits after moving up by 7.
    if (value > (0xFFFFFFFFu >> 7)) {
      throw decode_error(e.contentOffset + i, "a RELATIVE-OID part beyond 32 bits");
    }
    value = (value << 7) | (b & 0x7Fu);
    open = (b & 0x80) != 0;
    if (!open) {
      if (out.size() >= kMaxOidLength) {
        throw decode_error(
            e.offset, "a RELATIVE-OID of more than " + std::to_string(kMaxOidLength) + " parts");
      }
      out.push_back(value);
      value = 0;
    }
  }
  if (open) {
    throw decode_error(e.offset, "a RELATIVE-OID cut short");
  }
  return out;
}

// Writes the tag alone. Whoever calls this must append the length next, or leave it to end().
void writer::header(const tag& t, std::size_t length) {
  (void)length;
  const std::uint8_t first =
      static_cast<std::uint8_t>((static_cast<unsigned>(t.cls) << 6) | (t.constructed ? 0x20u : 0u));
  if (t.number < 0x1F) {
    out_.push_back(static_cast<std::uint8_t>(first | t.number));
    return;
  }
  // Numbers from 31 up follow in base 128, most significant group first: application 31,
  // constructed, becomes 7F 1F.
  out_.push_back(static_cast<std::uint8_t>(first | 0x1Fu));
  std::uint8_t groups[5];
  int n = 0;
  std::uint32_t v = t.number;
  do {
    groups[n++] = static_cast<std::uint8_t>(v & 0x7Fu);
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) {
    out_.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80u : 0u)));
  }
}

namespace {

// Below 128 the length is one byte. Above, a byte of 0x80 plus the count comes first, then the
// length from its high byte down: 300 becomes 82 01 2C.
void appendLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t bytes[8];
  int n = 0;
  for (std::size_t v = length; v != 0; v >>= 8) {
    bytes[n++] = static_cast<std::uint8_t>(v & 0xFFu);
  }
  out.push_back(static_cast<std::uint8_t>(0x80u | static_cast<unsigned>(n)));
  while (n-- > 0) {
    out.push_back(bytes[n]);
  }
}

}  // namespace

void writer::begin(const tag& t) {
  tag c = t;
  c.constructed = true;
  header(c, 0);
  // Remembers where the content starts, which is also where end() will put the length.
  open_.push_back(out_.size());
}

void writer::end() {
  if (open_.empty()) {
    throw std::logic_error("ber::writer::end without begin");
  }
  const std::size_t start = open_.back();
  open_.pop_back();
  std::vector<std::uint8_t> length;
  appendLength(length, out_.size() - start);
  // Inserting shifts the content back by the size of the length. Starts of elements still open lie
  // further forward, so they stay valid, provided the innermost element is closed first.
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), length.begin(), length.end());
}

void writer::boolean(bool value) {
  header(primitive(universal::boolean), 1);
  out_.push_back(1);
  out_.push_back(value ? 0xFF : 0x00);
}

// 128 takes two bytes, 00 80, because 80 alone would read back as -128. Zero keeps one byte.
void writer::integer(std::int64_t value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The fewest bytes that keep the sign: drop a top byte that only repeats the sign bit.
  int n = 8;
  while (n > 1) {
    const unsigned top = static_cast<unsigned>((bits >> ((n - 1) * 8)) & 0xFFu);
    const unsigned below = static_cast<unsigned>((bits >> ((n - 2) * 8)) & 0x80u);
    if (!((top == 0x00 && below == 0) || (top == 0xFF && below != 0))) {
      break;
    }
    --n;
  }
  header(primitive(universal::integer), static_cast<std::size_t>(n));
  out_.push_back(static_cast<std::uint8_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    out_.push_back(static_cast<std::uint8_t>((bits >> (i * 8)) & 0xFFu));
  }
}

void writer::real(double value) {
  header(primitive(universal::real), 0);
  // Zero and the special values leave here, since the stripping loop below would never end on a
  // zero mantissa.
  if (value == 0.0) {
    if (std::signbit(value)) {
      out_.push_back(1);
      out_.push_back(0x43);
    } else {
      out_.push_back(0);
    }
    return;
  }
  if (std::isinf(value) || std::isnan(value)) {
    out_.push_back(1);
    out_.push_back(std::isnan(value) ? 0x42 : value > 0 ? 0x40 : 0x41);
    return;
  }
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  // fraction * 2^53 is an integer; strip trailing zero bits.
  std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  // An odd mantissa gives the shortest form: 1.0 starts as 2^52 with exponent -52 and ends as 1
  // with exponent 0, written 03 80 00 01.
  while ((mantissa & 1u) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  std::uint8_t m[8];
  int mn = 0;
  for (std::uint64_t v = mantissa; v != 0; v >>= 8) {
    m[mn++] = static_cast<std::uint8_t>(v & 0xFFu);
  }
  const std::int16_t e16 = static_cast<std::int16_t>(exponent);
  const bool oneByte = exponent >= -128 && exponent <= 127;
  // At most 1 + 2 + 7 bytes, so the length always fits the one-byte form.
  out_.push_back(static_cast<std::uint8_t>(1 + (oneByte ? 1 : 2) + mn));
  out_.push_back(static_cast<std::uint8_t>(0x80u | (value < 0 ? 0x40u : 0u) | (oneByte ? 0u : 1u)));
  if (oneByte) {
    out_.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(exponent)));
  } else {
    const std::uint16_t u = static_cast<std::uint16_t>(e16);
    out_.push_back(static_cast<std::uint8_t>(u >> 8));
    out_.push_back(static_cast<std::uint8_t>(u & 0xFFu));
  }
  while (mn-- > 0) {
    out_.push_back(m[mn]);
  }
}

void writer::utf8(const std::string& value) {
  header(primitive(universal::utf8_string), value.size());
  appendLength(out_, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void writer::octets(const std::vector<std::uint8_t>& value) {
  header(primitive(universal::octet_string), value.size());
  appendLength(out_, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void writer::null() {
  header(primitive(universal::null), 0);
  out_.push_back(0);
}

void writer::relativeOid(const std::vector<std::uint32_t>& value) {
  // Collected apart first, because the length goes before the content and is not known until every
  // part is encoded.
  std::vector<std::uint8_t> content;
  for (std::uint32_t part : value) {
    std::uint8_t groups[5];
    int n = 0;
    std::uint32_t v = part;
    // Runs at least once, so a part of 0 still gets its byte.
    do {
      groups[n++] = static_cast<std::uint8_t>(v & 0x7Fu);
      v >>= 7;
    } while (v != 0);
    while (n-- > 0) {
      content.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80u : 0u)));
    }
  }
  header(primitive(universal::relative_oid), content.size());
  appendLength(out_, content.size());
  out_.insert(out_.end(), content.begin(), content.end());
}

// Leaves the writer empty and ready for another message. An open element is refused because its
// length has not been put in yet.
std::vector<std::uint8_t> writer::take() {
  if (!open_.empty()) {
    throw std::logic_error("ber::writer::take with an element still open");
  }
  std::vector<std::uint8_t> out;
  out.swap(out_);
  return out;
}

}  // namespace ber
}  // namespace emberplus

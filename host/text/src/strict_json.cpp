#include "panelhost/strict_json.h"

#include <cstdint>
#include <iterator>

#include "panelhost/text_rules.h"

namespace panelhost::detail {
namespace {

using json = nlohmann::json;

// Hands the parser one byte at a time and notes how far it has read, which is the end of
// the token it has just handed to the SAX handler (one byte beyond, after a number).
class counting_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  counting_iterator(const char* at, const char** reached) : at_(at), reached_(reached) {}

  reference operator*() const { return *at_; }
  counting_iterator& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  counting_iterator operator++(int) {
    counting_iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const counting_iterator& other) const { return at_ == other.at_; }
  bool operator!=(const counting_iterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// The path to the value being read and where each value begins; what the two handlers
// below share.
class position_tracker {
 public:
  explicit position_tracker(const std::string& text)
      : text_(text), reached_(text.data()), end_(0) {}

  const char** reached() { return &reached_; }
  std::size_t reachedOffset() const { return static_cast<std::size_t>(reached_ - text_.data()); }

 protected:
  struct frame {
    bool object;
    std::size_t count = 0;  // entries so far
    std::string key;        // objects: the member being read
  };

  // Where the value whose token was just read begins: past the separators that follow the
  // end of the token before it.
  std::size_t valueStart() const {
    std::size_t i = end_;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' ||
                                text_[i] == '\n' || text_[i] == ',' || text_[i] == ':')) {
      ++i;
    }
    return i;
  }
  void tokenEnded() { end_ = reachedOffset(); }
  // Where the first byte after the last value's token lies that is not a blank; the text's
  // size when only blanks follow.
  std::size_t afterValue() const {
    std::size_t i = end_;
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' || text_[i] == '\n')) {
      ++i;
    }
    return i;
  }
  // A number is known to have ended only once the byte after it was read (unless the text
  // ended, when nothing follows it anyway).
  void numberEnded() {
    end_ = reachedOffset();
    if (end_ > 0 && end_ < text_.size()) {
      --end_;
    }
  }

  // The token of the value being read in the container at `level`: an open child is its
  // parent's latest entry.
  std::string token(std::size_t level) const {
    const frame& f = stack_[level];
    if (f.object) {
      return f.key;
    }
    return std::to_string(level + 1 == stack_.size() ? f.count : f.count - 1);
  }

  // The pointer of the value the innermost open container gets next.
  std::string nextPointer() const {
    std::string out;
    for (std::size_t level = 0; level < stack_.size(); ++level) {
      out = childPointer(out, token(level));
    }
    return out;
  }

  const std::string& text_;
  const char* reached_;
  std::size_t end_;
  std::vector<frame> stack_;
};

// Builds the document as nlohmann's own DOM parser does, and refuses what it lets through.
// Only the path to the value being read is kept, never one per value.
class strict_builder : public position_tracker {
 public:
  strict_builder(const std::string& text, std::size_t maxDepth, json& root, json_fault& fault)
      : position_tracker(text), maxDepth_(maxDepth), root_(root), fault_(fault) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return putNumber(v); }
  bool number_unsigned(json::number_unsigned_t v) { return putNumber(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return putNumber(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return refuse(valueStart(), "not JSON"); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    frame& top = stack_.back();
    top.key = std::move(k);
    // Reported at the second member's value, once it begins.
    repeated_ = values_.back()->contains(top.key);
    tokenEnded();
    return true;
  }

  // The parser takes a NUL byte for the end of the text; whatever follows the value must
  // be blanks, so that nothing a reader skips silently can ride along. True when it is.
  bool endsAfterValue() {
    const std::size_t at = afterValue();
    if (at == text_.size()) {
      return true;
    }
    return refuse(
        at, "not JSON: " +
                (text_[at] == '\0' ? std::string("a NUL byte") : inQuotes(text_.substr(at, 40))) +
                " after the value; only blanks may follow it");
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    if (ex.id == 406) {
      // Number overflow: `position` is just past the number.
      return refuse(position >= token.size() ? position - token.size() : 0,
                    "not JSON: number too large " + inQuotes(token));
    }
    std::string what = ex.what();
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    // The library quotes the whole token it read, however long: keep a prefix.
    const std::string lastRead = "; last read: '";
    const std::size_t from = what.find(lastRead);
    if (from != std::string::npos) {
      const std::size_t begin = from + lastRead.size();
      std::size_t end = what.rfind("'; expected ");
      if (end == std::string::npos || end < begin) {
        end = what.size() > begin && what.back() == '\'' ? what.size() - 1 : what.size();
      }
      what = what.substr(0, begin) + clipped(what.substr(begin, end - begin)) + what.substr(end);
    }
    // `position` counts from 1 and points just past the byte that stopped the parser.
    return refuse(position > 0 ? position - 1 : 0, "not JSON: " + what);
  }

 private:
  bool refuse(std::size_t offset, std::string what) {
    fault_.offset = offset;
    fault_.what = std::move(what);
    return false;
  }

  // Places `v` in the open container (or as the root); returns where it went, or null
  // after a fault.
  template <typename Value>
  json* place(Value&& v) {
    const std::size_t start = valueStart();
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    frame& top = stack_.back();
    json& parent = *values_.back();
    if (repeated_) {
      fault_.pointer = nextPointer();
      fault_.named = true;
      refuse(start, "the key " + inQuotes(top.key) + " is given twice");
      return nullptr;
    }
    json* at = nullptr;
    if (!top.object) {
      parent.push_back(json(std::forward<Value>(v)));
      at = &parent.back();
    } else {
      at = &parent[top.key];
      *at = json(std::forward<Value>(v));
    }
    ++top.count;
    return at;
  }

  template <typename Value>
  bool put(Value&& v) {
    const bool ok = place(std::forward<Value>(v)) != nullptr;
    tokenEnded();
    return ok;
  }
  template <typename Value>
  bool putNumber(Value v) {
    const bool ok = place(v) != nullptr;
    numberEnded();
    return ok;
  }

  bool open(bool object) {
    if (stack_.size() >= maxDepth_) {
      return refuse(valueStart(), "nests deeper than " + std::to_string(maxDepth_) + " levels");
    }
    // A container being filled is the last entry of its parent, so its place stays put
    // until it is closed.
    json* at = place(object ? json::object() : json::array());
    if (at == nullptr) {
      return false;
    }
    values_.push_back(at);
    stack_.push_back(frame{object, 0, std::string()});
    tokenEnded();
    return true;
  }

  bool close() {
    stack_.pop_back();
    values_.pop_back();
    tokenEnded();
    return true;
  }

  std::size_t maxDepth_;
  json& root_;
  json_fault& fault_;
  std::vector<json*> values_;  // the open containers, outermost first
  bool repeated_ = false;      // the member being read repeats a key
};

// Follows the parse to the value at a pointer and stops there; builds nothing.
class value_finder : public position_tracker {
 public:
  value_finder(const std::string& text, std::vector<std::string> tokens)
      : position_tracker(text), tokens_(std::move(tokens)) {}

  std::size_t best() const { return best_; }

  bool null() { return value(false); }
  bool boolean(bool) { return value(false); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const json::string_t&) { return number(); }
  bool string(json::string_t&) { return value(false); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    stack_.back().key = std::move(k);
    tokenEnded();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Notes where the value just begun lies when it is on the way to the one sought; false
  // (the parse stops) once that one is found.
  bool value(bool container) {
    const std::size_t start = valueStart();
    std::size_t depth = 0;
    while (depth < stack_.size() && depth < tokens_.size() && token(depth) == tokens_[depth]) {
      ++depth;
    }
    bool found = false;
    if (depth == stack_.size() && (depth > matched_ || (depth == 0 && !seen_))) {
      best_ = start;
      matched_ = depth;
      seen_ = true;
      found = depth == tokens_.size();
    }
    if (!stack_.empty()) {
      ++stack_.back().count;
    }
    if (!container) {
      tokenEnded();
    }
    return !found;
  }
  bool number() {
    const bool go = value(false);
    numberEnded();
    return go;
  }
  bool open(bool object) {
    if (!value(true)) {
      return false;
    }
    stack_.push_back(frame{object, 0, std::string()});
    tokenEnded();
    return true;
  }
  bool close() {
    stack_.pop_back();
    tokenEnded();
    return true;
  }

  std::vector<std::string> tokens_;
  std::size_t best_ = 0;
  std::size_t matched_ = 0;
  bool seen_ = false;
};

template <typename Handler>
void run(const std::string& text, Handler& handler) {
  const char* begin = text.data();
  json::sax_parse(counting_iterator(begin, handler.reached()),
                  counting_iterator(begin + text.size(), handler.reached()), &handler);
}

std::string escapePointerToken(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool parseStrictJson(const std::string& text, std::size_t maxDepth, json& out, json_fault& fault) {
  fault = json_fault{};
  strict_builder builder(text, maxDepth, out, fault);
  run(text, builder);
  return fault.what.empty() && builder.endsAfterValue();
}

std::size_t jsonValueOffset(const std::string& text, const std::string& pointer) {
  value_finder finder(text, pointerTokens(pointer));
  run(text, finder);
  return finder.best();
}

bool wholeNumberIn(const nlohmann::json& value, int least, int most, int& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (most < 0 || v > static_cast<std::uint64_t>(most) || static_cast<std::int64_t>(v) < least) {
      return false;
    }
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < least || v > most) {
      return false;
    }
  } else {
    return false;
  }
  out = static_cast<int>(value.get<std::int64_t>());
  return true;
}

std::pair<int, int> lineAndColumn(const std::string& text, std::size_t offset) {
  int line = 1;
  int column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::string childPointer(const std::string& pointer, const std::string& key) {
  return pointer + "/" + escapePointerToken(key);
}

std::vector<std::string> pointerTokens(const std::string& pointer) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= pointer.size()) {
    std::size_t slash = pointer.find('/', start);
    if (slash == std::string::npos) {
      slash = pointer.size();
    }
    std::string token;
    for (std::size_t i = start; i < slash; ++i) {
      if (pointer[i] == '~' && i + 1 < slash && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += pointer[i];
      }
    }
    out.push_back(token);
    start = slash + 1;
  }
  return out;
}

}  // namespace panelhost::detail

#include "json_file.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "panelhost/text_rules.h"

namespace panelhost::detail {
namespace {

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

std::string place(const std::string& text, std::size_t offset) {
  const auto [line, column] = lineAndColumn(text, offset);
  return ":" + std::to_string(line) + ":" + std::to_string(column);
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

std::vector<std::string> pointerTokens(const std::string& pointer) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= pointer.size()) {
    std::size_t slash = pointer.find('/', start);
    if (slash == std::string::npos)
      slash = pointer.size();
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

// A fault the builder finds in text that is JSON so far: the value at `tokens` (the
// `occurrence`th member of its key) is where it lies.
struct structure_error {
  std::vector<std::string> tokens;
  int occurrence = 1;
  std::string what;
  bool describe = true;  // name the value's path in the message
};

struct syntax_error {
  std::size_t offset = 0;
  std::string what;
};

// Builds the document as nlohmann's own DOM parser does, and refuses what it lets through:
// nesting past the limit and a key given twice (which it would resolve last-one-wins). Only
// the path to the value being read is kept, never one per value.
class checked_builder {
 public:
  using json = nlohmann::json;

  explicit checked_builder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    frame& top = stack_.back();
    if (top.value->contains(k)) {
      structure_error e;
      e.tokens = path(false);
      e.tokens.push_back(k);
      e.occurrence = 2;
      e.what = "a second " + inQuotes(k) + " in one object";
      throw e;
    }
    top.key = k;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    syntax_error e;
    std::string what = ex.what();
    if (ex.id == 406) {
      // Number overflow: `position` is just past the number.
      e.offset = position >= token.size() ? position - token.size() : 0;
      e.what = "number too large " + inQuotes(token);
      throw e;
    }
    // `position` counts from 1 and points just past the byte that stopped the parser.
    e.offset = position > 0 ? position - 1 : 0;
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos)
      what = what.substr(colon + 2);
    // The library quotes the whole token it read, however long: keep a prefix.
    const std::string lastRead = "; last read: '";
    const std::size_t from = what.find(lastRead);
    if (from != std::string::npos) {
      const std::size_t begin = from + lastRead.size();
      std::size_t end = what.rfind("'; expected ");
      if (end == std::string::npos || end < begin)
        end = what.size() > begin && what.back() == '\'' ? what.size() - 1 : what.size();
      what = what.substr(0, begin) + clipped(what.substr(begin, end - begin)) + what.substr(end);
    }
    e.what = what;
    throw e;
  }

 private:
  struct frame {
    json* value;
    std::size_t count = 0;  // entries so far
    std::string key;        // objects: the member being read
  };

  // The path to the innermost open container; with `next`, to the value it gets next.
  std::vector<std::string> path(bool next) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const frame& f = stack_[i];
      const bool last = i + 1 == stack_.size();
      if (last && !next)
        break;
      // An open child is its parent's latest entry.
      out.push_back(f.value->is_object() ? f.key : std::to_string(last ? f.count : f.count - 1));
    }
    return out;
  }

  // Places `v` in the open container (or as the root); returns where it went.
  template <typename Value>
  json* place(Value&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    frame& top = stack_.back();
    json* at = nullptr;
    if (top.value->is_array()) {
      top.value->push_back(json(std::forward<Value>(v)));
      at = &top.value->back();
    } else {
      at = &(*top.value)[top.key];
      *at = json(std::forward<Value>(v));
    }
    ++top.count;
    return at;
  }

  template <typename Value>
  bool put(Value&& v) {
    place(std::forward<Value>(v));
    return true;
  }

  bool open(json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      structure_error e;
      e.tokens = path(true);
      e.what = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      e.describe = false;
      throw e;
    }
    // A container being filled is the last entry of its parent, so its place stays put
    // until it is closed.
    stack_.push_back(frame{place(std::move(container)), 0, std::string()});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<frame> stack_;
};

std::size_t skipSpace(const std::string& text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  return i;
}

// Past the string whose opening quote is at `i`; `raw` gets what is between the quotes.
std::size_t skipString(const std::string& text, std::size_t i, std::string* raw) {
  const std::size_t begin = ++i;
  while (i < text.size() && text[i] != '"')
    i += text[i] == '\\' ? 2u : 1u;
  if (raw != nullptr)
    raw->assign(text, begin, (i < text.size() ? i : text.size()) - begin);
  return i < text.size() ? i + 1 : text.size();
}

std::string decodeKey(const std::string& raw) {
  if (raw.find('\\') == std::string::npos)
    return raw;
  try {
    return nlohmann::json::parse("\"" + raw + "\"").get<std::string>();
  } catch (const std::exception&) {
    return raw;
  }
}

// Where the value at `tokens` begins in `text`, which is JSON at least up to it: its offset,
// or that of the nearest enclosing value there is. `occurrence` picks among members of one
// key. Only the innermost matched container is followed; everything else is skipped.
std::size_t locate(const std::string& text, const std::vector<std::string>& tokens,
                   int occurrence) {
  std::size_t i = skipSpace(text, 0);
  std::size_t best = i;
  if (tokens.empty() || i >= text.size() || (text[i] != '{' && text[i] != '['))
    return best;
  std::size_t matched = 0;  // tokens matched; the container they lead to is open
  std::size_t depth = 1;    // containers open
  bool object = text[i] == '{';
  bool expectKey = object;
  bool keyMatches = false;
  std::size_t index = 0;
  int seen = 0;
  ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':') {
      ++i;
      continue;
    }
    if (c == ',') {
      if (depth == matched + 1) {
        if (object) {
          expectKey = true;
        } else {
          ++index;
        }
      }
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      if (--depth < matched + 1)
        return best;
      ++i;
      continue;
    }
    if (c == '"' && depth == matched + 1 && object && expectKey) {
      std::string raw;
      i = skipString(text, i, &raw);
      expectKey = false;
      keyMatches = decodeKey(raw) == tokens[matched] &&
                   ++seen == (matched + 1 == tokens.size() ? occurrence : 1);
      continue;
    }
    // A value begins here.
    if (depth == matched + 1 && (object ? keyMatches : std::to_string(index) == tokens[matched])) {
      best = i;
      if (++matched == tokens.size() || (c != '{' && c != '['))
        return best;
      object = c == '{';
      expectKey = object;
      keyMatches = false;
      index = 0;
      seen = 0;
      ++depth;
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '"') {
      i = skipString(text, i, nullptr);
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
             text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
        ++i;
    }
  }
  return best;
}

// "/controls/2/kind" reads as "controls[2].kind": a list's entries by their index (from 0,
// in file order), an object's members by name.
std::string describePointer(const nlohmann::json& root, const std::string& pointer) {
  if (pointer.empty())
    return "(top level)";
  std::string out;
  const nlohmann::json* at = &root;
  for (const std::string& token : pointerTokens(pointer)) {
    if (at != nullptr && at->is_array()) {
      out += "[" + clipped(token) + "]";
      const std::size_t index = std::strtoul(token.c_str(), nullptr, 10);
      at = index < at->size() ? &(*at)[index] : nullptr;
    } else {
      if (!out.empty())
        out += ".";
      out += clipped(token);
      if (at != nullptr && at->is_object() && at->contains(token)) {
        at = &(*at)[token];
      } else {
        at = nullptr;
      }
    }
  }
  return out;
}

}  // namespace

json_file::json_file(std::string origin, const std::string& text)
    : origin_(std::move(origin)), text_(text) {
  try {
    checked_builder builder(root_);
    nlohmann::json::sax_parse(text, &builder);
  } catch (const syntax_error& e) {
    throw file_error(origin_ + place(text, e.offset) + ": not valid JSON: " + e.what);
  } catch (const structure_error& e) {
    std::string pointer;
    for (const std::string& token : e.tokens)
      pointer = childPointer(pointer, token);
    throw file_error(origin_ + place(text, locate(text, e.tokens, e.occurrence)) + ": " +
                     (e.describe ? describePointer(root_, pointer) + ": " : std::string()) +
                     e.what);
  }
}

void json_file::fail(const std::string& pointer, const std::string& what) const {
  throw file_error(origin_ + place(text_, locate(text_, pointerTokens(pointer), 1)) + ": " +
                   describePointer(root_, pointer) + ": " + what);
}

std::string childPointer(const std::string& pointer, const std::string& key) {
  return pointer + "/" + escapePointerToken(key);
}

bool wholeNumberIn(const nlohmann::json& value, int least, int most, int& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (most < 0 || v > static_cast<std::uint64_t>(most) || static_cast<std::int64_t>(v) < least)
      return false;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < least || v > most)
      return false;
  } else {
    return false;
  }
  out = static_cast<int>(value.get<std::int64_t>());
  return true;
}

object_reader::object_reader(const json_file& file, const nlohmann::json& value,
                             std::string pointer)
    : file_(file), value_(value), pointer_(std::move(pointer)) {
  if (!value_.is_object())
    file_.fail(pointer_, "expected an object");
}

bool object_reader::has(const char* key) const {
  return value_.contains(key);
}

std::string object_reader::text(const char* key, bool required, const std::string& fallback) const {
  const auto found = value_.find(key);
  if (found == value_.end()) {
    if (required)
      file_.fail(child(key), std::string("missing \"") + key + "\"");
    return fallback;
  }
  if (!found->is_string())
    file_.fail(child(key), "expected a text in double quotes");
  return found->get<std::string>();
}

int object_reader::integer(const char* key, bool required, int fallback, int least,
                           int most) const {
  const auto found = value_.find(key);
  if (found == value_.end()) {
    if (required)
      file_.fail(child(key), std::string("missing \"") + key + "\"");
    return fallback;
  }
  if (!found->is_number_integer())
    file_.fail(child(key), "expected a whole number");
  int v = 0;
  if (!wholeNumberIn(*found, least, most, v)) {
    file_.fail(child(key), found->dump() + " is outside " + std::to_string(least) + " to " +
                               std::to_string(most));
  }
  return v;
}

bool object_reader::flag(const char* key, bool fallback) const {
  const auto found = value_.find(key);
  if (found == value_.end())
    return fallback;
  if (!found->is_boolean())
    file_.fail(child(key), "expected true or false");
  return found->get<bool>();
}

void object_reader::onlyKeys(std::initializer_list<const char*> known) const {
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    bool ok = false;
    for (const char* k : known)
      ok = ok || it.key() == k;
    if (!ok) {
      std::string list;
      for (const char* k : known)
        list += std::string(list.empty() ? "" : ", ") + k;
      file_.fail(child(it.key()), "unknown key " + inQuotes(it.key()) + " (known: " + list + ")");
    }
  }
}

}  // namespace panelhost::detail

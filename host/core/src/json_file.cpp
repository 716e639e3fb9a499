#include "json_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

// Walks valid JSON text and notes where each value begins, by its JSON pointer.
void indexPositions(const std::string& text, std::map<std::string, std::pair<int, int>>& out) {
  struct frame {
    bool object;
    std::string pointer;
    std::size_t index = 0;
    std::string key;
    bool expectKey = false;
  };
  std::vector<frame> stack;
  int line = 1;
  int column = 1;
  std::size_t i = 0;
  auto advance = [&]() {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    ++i;
  };
  auto valuePointer = [&]() -> std::string {
    if (stack.empty())
      return "";
    frame& top = stack.back();
    if (top.object)
      return top.pointer + "/" + escapePointerToken(top.key);
    return top.pointer + "/" + std::to_string(top.index);
  };
  auto readString = [&]() {
    std::string s;
    advance();  // opening quote
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\' && i + 1 < text.size()) {
        advance();
        const char e = text[i];
        s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        advance();
        continue;
      }
      s += text[i];
      advance();
    }
    if (i < text.size())
      advance();
    return s;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':') {
      advance();
      continue;
    }
    if (c == ',') {
      if (!stack.empty()) {
        if (stack.back().object) {
          stack.back().expectKey = true;
        } else {
          ++stack.back().index;
        }
      }
      advance();
      continue;
    }
    if (c == '}' || c == ']') {
      if (!stack.empty())
        stack.pop_back();
      advance();
      continue;
    }
    if (c == '"' && !stack.empty() && stack.back().object && stack.back().expectKey) {
      stack.back().key = readString();
      stack.back().expectKey = false;
      continue;
    }
    // A value begins here.
    const std::string pointer = valuePointer();
    out.emplace(pointer, std::make_pair(line, column));
    if (c == '{' || c == '[') {
      frame f;
      f.object = c == '{';
      f.pointer = pointer;
      f.expectKey = f.object;
      stack.push_back(f);
      advance();
    } else if (c == '"') {
      readString();
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
             text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t') {
        advance();
      }
    }
  }
}

// "/controls/2/kind" reads as "controls[2].kind": a list's entries by their index (from 0,
// in file order), an object's members by name.
std::string describePointer(const nlohmann::json& root, const std::string& pointer) {
  if (pointer.empty())
    return "(top level)";
  std::string out;
  const nlohmann::json* at = &root;
  std::size_t start = 1;
  while (start <= pointer.size()) {
    std::size_t slash = pointer.find('/', start);
    if (slash == std::string::npos)
      slash = pointer.size();
    const std::string token = pointer.substr(start, slash - start);
    if (at != nullptr && at->is_array()) {
      out += "[" + token + "]";
      const std::size_t index = std::strtoul(token.c_str(), nullptr, 10);
      at = index < at->size() ? &(*at)[index] : nullptr;
    } else {
      if (!out.empty())
        out += ".";
      out += token;
      if (at != nullptr && at->is_object() && at->contains(token)) {
        at = &(*at)[token];
      } else {
        at = nullptr;
      }
    }
    start = slash + 1;
  }
  return out;
}

}  // namespace

json_file::json_file(std::string origin, const std::string& text) : origin_(std::move(origin)) {
  try {
    root_ = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 and points just past the byte that stopped the parser.
    const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    const auto [line, column] = lineAndColumn(text, offset);
    std::string what = e.what();
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos)
      what = what.substr(colon + 2);
    throw file_error(origin_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                     ": not valid JSON: " + what);
  } catch (const nlohmann::json::out_of_range& e) {
    // A number too large for any type ("number overflow parsing '4E400'"): the library gives
    // no place, so find the number's text.
    const std::string what = e.what();
    const std::size_t open = what.find('\'');
    const std::size_t close = what.rfind('\'');
    std::string place;
    if (open != std::string::npos && close > open + 1) {
      const std::size_t at = text.find(what.substr(open + 1, close - open - 1));
      if (at != std::string::npos) {
        const auto [line, column] = lineAndColumn(text, at);
        place = ":" + std::to_string(line) + ":" + std::to_string(column);
      }
    }
    throw file_error(origin_ + place + ": not valid JSON: number too large" +
                     (open != std::string::npos && close > open ? " " + what.substr(open) : ""));
  }
  indexPositions(text, positions_);
}

void json_file::fail(const std::string& pointer, const std::string& what) const {
  std::string at = pointer;
  for (;;) {
    const auto found = positions_.find(at);
    if (found != positions_.end()) {
      throw file_error(origin_ + ":" + std::to_string(found->second.first) + ":" +
                       std::to_string(found->second.second) + ": " +
                       describePointer(root_, pointer) + ": " + what);
    }
    if (at.empty())
      break;
    at = at.substr(0, at.rfind('/'));
  }
  throw file_error(origin_ + ": " + describePointer(root_, pointer) + ": " + what);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw file_error(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    throw file_error(path + ": cannot read the file");
  return text.str();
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
  const auto v = found->get<long long>();
  if (v < least || v > most) {
    file_.fail(child(key), std::to_string(v) + " is outside " + std::to_string(least) + " to " +
                               std::to_string(most));
  }
  return static_cast<int>(v);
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
      file_.fail(child(it.key().c_str()), "unknown key \"" + it.key() + "\" (known: " + list + ")");
    }
  }
}

}  // namespace panelhost::detail

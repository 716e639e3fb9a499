// Reading the simulator's JSON files with messages that say where a fault is.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "panelhost/input_file.h"
#include "panelhost/strict_json.h"

namespace panelhost::detail {

// A fault in a file, already worded as "file:line:column: what".
struct file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parsed document that can tell where each of its values begins. Nothing is kept per
// value: a fault's place is found by parsing the text again, once.
class json_file {
 public:
  // Throws file_error for text that is not JSON, nests deeper than kMaxJsonDepth or holds a
  // key twice in one object. `text` must outlive the object.
  json_file(std::string origin, const std::string& text);

  const nlohmann::json& root() const { return root_; }
  const std::string& origin() const { return origin_; }

  // "origin:line:column: <path>: what", the place being the value at `pointer` (a JSON
  // pointer such as "/controls/2/kind") or, when it is missing, the nearest enclosing value.
  [[noreturn]] void fail(const std::string& pointer, const std::string& what) const;

 private:
  std::string origin_;
  const std::string& text_;
  nlohmann::json root_;
};

// The most bytes a JSON file may hold: the largest router configuration in use (a few
// routers of 4096 entries, every entry named) is well below it.
constexpr std::size_t kMaxJsonFileBytes = 8 * 1024 * 1024;

// Parses `text` as JSON and hands it to `read`, which returns the value for `Result::*value`
// or throws; every fault ends up in the result's `error`, never as an exception.
template <typename Result, typename Value, typename Read>
Result parseDocument(const std::string& text, const std::string& origin, Value Result::*value,
                     Read read) {
  Result result;
  try {
    const json_file file(origin, text);
    result.*value = read(file);
    result.ok = true;
  } catch (const file_error& e) {
    result.error = e.what();
  } catch (const std::exception& e) {
    result.error = origin + ": " + e.what();
  }
  return result;
}

// The same for a file, whose name is the origin; a file that cannot be read (see
// readInputFile, `kind` naming it) is a fault too.
template <typename Result, typename Parse>
Result readDocumentFile(const std::string& path, const char* kind, Parse parse) {
  std::string text;
  Result result;
  if (!readInputFile(path, kMaxJsonFileBytes, kind, text, result.error)) {
    return result;
  }
  return parse(text, path);
}

// Readers of typed members; each names the place of a fault.
class object_reader {
 public:
  object_reader(const json_file& file, const nlohmann::json& value, std::string pointer);

  bool has(const char* key) const;
  std::string text(const char* key, bool required, const std::string& fallback = "") const;
  int integer(const char* key, bool required, int fallback, int least, int most) const;
  bool flag(const char* key, bool fallback) const;
  // Fails on any member not in `known` (a misspelt key is a fault, not a silent default).
  void onlyKeys(std::initializer_list<const char*> known) const;

  const nlohmann::json& value() const { return value_; }
  const std::string& pointer() const { return pointer_; }
  std::string child(const std::string& key) const { return childPointer(pointer_, key); }
  [[noreturn]] void fail(const std::string& pointer, const std::string& what) const {
    file_.fail(pointer, what);
  }
  const json_file& file() const { return file_; }

 private:
  const json_file& file_;
  const nlohmann::json& value_;
  std::string pointer_;
};

}  // namespace panelhost::detail

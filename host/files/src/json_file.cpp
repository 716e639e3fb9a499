/*
 * Parses JSON text and reads typed members from it, turning each fault into a file_error that
 * gives line, column and path. A json_file parses in its constructor; an object_reader then wraps
 * one object of that document and checks the members asked of it. The readers report through
 * json_file::fail, which looks up the position in the text. An object_reader keeps references to
 * the file and the value, so both must outlive it.
 */
#include "json_file.h"

#include <cstdlib>

#include "panelhost/text_rules.h"

namespace panelhost::detail {
namespace {

std::string place(const std::string& text, std::size_t offset) {
  const auto [line, column] = lineAndColumn(text, offset);
  return ":" + std::to_string(line) + ":" + std::to_string(column);
}

// "/controls/2/kind" reads as "controls[2].kind": a list's entries by their index (from 0,
// in file order), an object's members by name.
std::string describePointer(const nlohmann::json& root, const std::string& pointer) {
  if (pointer.empty()) {
    return "(top level)";
  }
  std::string out;
  const nlohmann::json* at = &root;
  // The value is followed alongside the path because a token such as "2" may be a list index or a
  // member name. Once a token leads nowhere `at` is null and the remaining tokens are written as
  // member names, so the path of a missing member can still be shown.
  for (const std::string& token : pointerTokens(pointer)) {
    if (at != nullptr && at->is_array()) {
      out += "[" + clipped(token) + "]";
      const std::size_t index = std::strtoul(token.c_str(), nullptr, 10);
      // An index past the end gives null, since operator[] on a const list does no bounds check.
      at = index < at->size() ? &(*at)[index] : nullptr;
    } else {
      if (!out.empty()) {
        out += ".";
      }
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
  json_fault fault;
  if (!parseStrictJson(text, kMaxJsonDepth, root_, fault)) {
    throw file_error(origin_ + place(text, fault.offset) + ": " +
                     (fault.named ? describePointer(root_, fault.pointer) + ": " : std::string()) +
                     fault.what);
  }
}

void json_file::fail(const std::string& pointer, const std::string& what) const {
  throw file_error(origin_ + place(text_, jsonValueOffset(text_, pointer)) + ": " +
                   describePointer(root_, pointer) + ": " + what);
}

object_reader::object_reader(const json_file& file, const nlohmann::json& value,
                             std::string pointer)
    : file_(file), value_(value), pointer_(std::move(pointer)) {
  // Without this check a list or a number would be reported as an object with missing keys,
  // because find() returns end() for them.
  if (!value_.is_object()) {
    file_.fail(pointer_, "expected an object");
  }
}

bool object_reader::has(const char* key) const {
  return value_.contains(key);
}

std::string object_reader::text(const char* key, bool required, const std::string& fallback) const {
  const auto found = value_.find(key);
  if (found == value_.end()) {
    if (required) {
      file_.fail(child(key), std::string("missing \"") + key + "\"");
    }
    return fallback;
  }
  if (!found->is_string()) {
    file_.fail(child(key), "expected a text in double quotes");
  }
  return found->get<std::string>();
}

int object_reader::integer(const char* key, bool required, int fallback, int least,
                           int most) const {
  const auto found = value_.find(key);
  if (found == value_.end()) {
    if (required) {
      file_.fail(child(key), std::string("missing \"") + key + "\"");
    }
    // The fallback is returned as it is, without the range check; with `required` set it is never
    // used.
    return fallback;
  }
  // This tests how the number is stored, not its value: one stored as floating point is refused
  // even when it is whole.
  if (!found->is_number_integer()) {
    file_.fail(child(key), "expected a whole number");
  }
  int v = 0;
  if (!wholeNumberIn(*found, least, most, v)) {
    file_.fail(child(key), found->dump() + " is outside " + std::to_string(least) + " to " +
                               std::to_string(most));
  }
  return v;
}

bool object_reader::flag(const char* key, bool fallback) const {
  const auto found = value_.find(key);
  if (found == value_.end()) {
    return fallback;
  }
  if (!found->is_boolean()) {
    file_.fail(child(key), "expected true or false");
  }
  return found->get<bool>();
}

void object_reader::onlyKeys(std::initializer_list<const char*> known) const {
  // Members come in key order, not file order, so with several unknown keys the alphabetically
  // first one is reported.
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    bool ok = false;
    for (const char* k : known) {
      ok = ok || it.key() == k;
    }
    if (!ok) {
      std::string list;
      for (const char* k : known) {
        list += std::string(list.empty() ? "" : ", ") + k;
      }
      file_.fail(child(it.key()), "unknown key " + inQuotes(it.key()) + " (known: " + list + ")");
    }
  }
}

}  // namespace panelhost::detail

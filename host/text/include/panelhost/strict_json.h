// The one JSON reader of the simulator: its files and the web page's action bodies. It reads
// JSON as nlohmann's own parser does and refuses what that parser lets through.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace panelhost::detail {

// Objects and lists of a file may nest this deep; deeper is a fault, not a stack or memory
// hazard.
constexpr std::size_t kMaxJsonDepth = 32;

// Where a text breaks a rule of JSON or of this reader, and how.
struct json_fault {
  std::size_t offset = 0;  // the byte where it lies
  // The JSON pointer of the value concerned; empty for a fault of syntax or nesting, which
  // a path would not make clearer.
  std::string pointer;
  bool named = false;  // `pointer` is worth naming in a message
  // "not JSON: ...", "nests deeper than 32 levels" or "the key "x" is given twice".
  std::string what;
};

// Parses `text` into `out`, refusing nesting deeper than `maxDepth` and a key given twice
// in one object (which a plain parse would resolve last-one-wins); a raw control character
// in a text is refused as JSON itself does. False with `fault` set for any fault; `out` then
// holds what was read before it.
bool parseStrictJson(const std::string& text, std::size_t maxDepth, nlohmann::json& out,
                     json_fault& fault);

// Where the value at `pointer` (such as "/controls/2/kind") begins in `text`, which parsed;
// when there is none there, where the nearest enclosing value begins. Found by parsing
// `text` again, so that nothing is kept per value for the rare fault.
std::size_t jsonValueOffset(const std::string& text, const std::string& pointer);

// True with `out` set when `value` is a whole number from `least` to `most`.
bool wholeNumberIn(const nlohmann::json& value, int least, int most, int& out);

// The line and column, from 1, of byte `offset` of `text`.
std::pair<int, int> lineAndColumn(const std::string& text, std::size_t offset);

// `pointer` extended by the member `key`, escaped as a JSON pointer token, and the reverse.
std::string childPointer(const std::string& pointer, const std::string& key);
std::vector<std::string> pointerTokens(const std::string& pointer);

}  // namespace panelhost::detail

// Rules for the texts the simulator reads from files, commands, scenarios, web requests and
// the operator, shared so that every reader refuses the same things, reads numbers alike and
// quotes them the same way. Every message of the simulator quotes a text in double quotes:
// inQuotes for outside input (clipped), quote for a text that is shown whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace panelhost {

// `text` in double quotes, whole and as it is (a reply, a name, an expected value).
inline std::string quote(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace panelhost

namespace panelhost::detail {

// The bytes of outside input a message shows before it cuts.
constexpr std::size_t kClipBytes = 40;

// Holds a character below 32 (line break, tab, NUL, ...) or DEL. Such a name would break or
// cut short the command texts it ends up in.
bool hasControlCharacter(const std::string& text);

// `text` for a message, with control characters written as \xNN: at most `most` bytes of
// it, escapes counted, cut at a UTF-8 character boundary and "..." marking the cut, so that
// neither a huge token nor a line break gets into a message. A text that is short enough and
// plain comes back as it is, at the cost of one scan and one copy.
std::string clipped(std::string_view text, std::size_t most = kClipBytes);

// clipped(text) in double quotes.
std::string inQuotes(const std::string& text);

using panelhost::quote;

// A decimal whole number as commands and scenarios write it: an optional '-' and digits only
// (no blank, no '+'), within the range of int. False, `out` untouched, for anything else.
bool parseDecimal(std::string_view text, int& out);

// A limit in bytes for a message: "4 MiB" when it is a whole number of MiB or KiB,
// "1000 bytes" otherwise.
std::string byteSize(std::size_t bytes);

// `text` with each `from` in it replaced by `to`, left to right, what `to` brings in never
// searched again; `text` as it is when `from` is empty.
std::string replacedAll(std::string text, const std::string& from, const std::string& to);

}  // namespace panelhost::detail

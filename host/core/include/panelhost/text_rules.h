// Rules for the texts the simulator reads from files, commands, scenarios and the operator,
// shared so that every reader refuses the same things, reads numbers alike and quotes them
// the same way.
#pragma once

#include "panelhost/quote.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace panelhost::detail {

// Holds a character below 32 (line break, tab, NUL, ...) or DEL. Such a name would break or
// cut short the command texts it ends up in.
bool hasControlCharacter(const std::string& text);

// `text` for a message: at most a short prefix (cut at a character boundary, "..." marking
// the cut), with control characters written as \xNN, so that neither a huge token nor a line
// break gets into a message.
std::string clipped(const std::string& text);
// The same with room for `most` bytes before the cut (texts kept rather than quoted).
std::string clipped(const std::string& text, std::size_t most);

// clipped(text) in double quotes.
std::string inQuotes(const std::string& text);

using panelhost::quote;  // texts quoted whole: panelhost/quote.h

// A decimal whole number as commands and scenarios write it: an optional '-' and digits only
// (no blank, no '+'), within the range of int. False, `out` untouched, for anything else.
bool parseDecimal(std::string_view text, int& out);

// A limit in bytes for a message: "4 MiB" when it is a whole number of MiB or KiB,
// "1000 bytes" otherwise.
std::string byteSize(std::size_t bytes);

}  // namespace panelhost::detail
